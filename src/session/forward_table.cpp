// The engine forwarding commands of the agent session area: conversation and sessions, jobs and
// skills, plan/permission/question answers, undo, worktrees and background tasks, suggestions and
// onboarding, MCP servers, memory and profile, rollup proposals. Each row is the whole command;
// the few that fill a value or check one say so in their parameter or in an own step here.
#include <array>

#include "core/renderer_fs_grant.hpp"
#include "session/forward_command.hpp"

namespace session {

using namespace core;
namespace {

namespace K = kind;

// --- Own steps -------------------------------------------------------------------------------

// The page may read the working folder and everything below it from now on. A failed grant
// (empty path, missing folder) changes nothing in the answer: the engine still gets the path
// exactly as given, untrimmed and unresolved.
core::Expected<void> grant_work_dir(json& params, const CallContext& ctx) {
  if (ctx.state) (void)grant_renderer_read_path(*ctx.state, params["path"].get<std::string>(), true);
  return {};
}

// Only the four known decisions reach the engine; the check runs before the queue is touched, so a
// wrong decision gives this error even after the engine has stopped for good.
core::Expected<void> check_permission_decision(json& params, const CallContext&) {
  const auto& decision = params["decision"].get_ref<const std::string&>();
  for (std::string_view known : {"deny", "allow", "always", "allow_session"})
    if (decision == known) return {};
  return core::fail(core::ErrorCode::invalid_argument, "Invalid permission decision: " + decision);
}

// The engine only knows the suggestion modes "code" and "cowork".
core::Expected<void> normalise_suggest_mode(json& params, const CallContext&) {
  const json& mode = params["mode"];
  params["mode"] = (mode.is_string() && mode.get_ref<const std::string&>() == "code") ? "code" : "cowork";
  return {};
}

// Only a code message that asks for a worktree of its own says so; every other message reaches the
// engine exactly as before. The page names the message's work folder too; the engine has it
// already from set_work_dir, so it is checked as text and not passed on.
core::Expected<void> drop_page_only_keys(json& params, const CallContext&) {
  if (!params["useWorktree"].is_boolean() || !params["useWorktree"].get<bool>()) params.erase("useWorktree");
  params.erase("workDir");
  return {};
}

// The rows themselves (each command's params with their kinds, defaults and keys sent, its engine
// method and own step) come from the one schema, schema/commands.mjs.
#include "session/generated/forward_rows.inc"

}  // namespace

std::span<const ForwardCommand> forward_commands() { return kSpecs; }

}  // namespace session
