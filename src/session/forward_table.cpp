// The engine forwarding commands of the agent session area: conversation and sessions, jobs and
// skills, plan/permission/question answers, undo, worktrees and background tasks, suggestions and
// onboarding, MCP servers, memory and profile, rollup proposals. Each row is the whole command;
// the few that fill a value or check one say so in their parameter or their own step.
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

// --- Conversation and sessions ---------------------------------------------------------------

constexpr Param kSendMessage[] = {
    {"message", K::Text},          {"mode", K::Text},
    {"sessionId", K::OptText},     {"attachments", K::List},
    {"chatHistoryId", K::OptText}, {"traceId", K::OptText},
    {"displayAs", K::OptText},     {"skillInvocation", K::OptAny},
    {"useWorktree", K::OptBool},   {"workDir", K::OptText},
};
constexpr Param kSteer[] = {{"message", K::Text}, {"mode", K::Text}, {"sessionId", K::OptText}};
constexpr Param kSessionOpt[] = {{"sessionId", K::OptText}};
constexpr Param kNewChat[] = {{"mode", K::Text}, {"sessionId", K::OptText}};
constexpr Param kModeSessionOpt[] = {{"mode", K::OptText}, {"sessionId", K::OptText}};
constexpr Param kRestoreSession[] = {
    {"mode", K::Text}, {"sessionId", K::OptText}, {"messages", K::List}, {"workDir", K::OptText}};
constexpr Param kSession[] = {{"sessionId", K::Text}};
constexpr Param kListSessions[] = {{"query", K::OptText},
                                   {"limit", K::OptU32},
                                   {"mode", K::OptText},
                                   {"workDir", K::OptText},
                                   {"includeAll", K::OptBool}};
constexpr Param kRevertToMessage[] = {{"sessionId", K::Text}, {"messageIndex", K::U32}};
constexpr Param kSwitchModel[] = {{"model", K::Text}, {"managed", K::OptBool, "false"}};
constexpr Param kSetPlanningMode[] = {{"sessionId", K::OptText}, {"enabled", K::Bool}};
constexpr Param kSetWorkDir[] = {{"path", K::Text}, {"sessionId", K::OptText}};

// --- Jobs and skills ---------------------------------------------------------------------------

constexpr Param kCreateJob[] = {
    {"name", K::Text}, {"cron", K::Text}, {"mode", K::OptText}, {"prompt", K::Text}};
constexpr Param kId[] = {{"id", K::Text}};

// --- Plan, permission and question responses -------------------------------------------------

constexpr Param kPlanResponse[] = {{"id", K::OptText}, {"approved", K::Bool}, {"editedPlan", K::OptText}};
constexpr Param kPermissionResponse[] = {{"id", K::Text}, {"decision", K::Text}, {"traceId", K::OptText}};
constexpr Param kQuestionResponse[] = {
    {"id", K::Text}, {"answerText", K::Text}, {"answers", K::OptAny}, {"questions", K::OptAny}};

// --- Undo, worktrees and background tasks ------------------------------------------------------

constexpr Param kUndoChange[] = {
    {"sessionId", K::Text},      {"filePath", K::Text},      {"before", K::OptText},
    {"type", K::OptText},        {"after", K::OptText},      {"turnId", K::OptText},
    {"timestamp", K::OptNumber}, {"toolCallId", K::OptText}, {"stats", K::OptAny},
    {"revertScope", K::OptText},
};
constexpr Param kUndoAll[] = {{"sessionId", K::Text}, {"changes", K::List}};
constexpr Param kPath[] = {{"path", K::Text}};
constexpr Param kStopBackgroundTask[] = {{"taskId", K::Text}, {"sessionId", K::OptText}, {"pid", K::OptU32}};
constexpr Param kRemoveBackgroundTask[] = {
    {"sessionId", K::Text}, {"taskId", K::OptText}, {"pid", K::OptU32}};

// --- Suggestions and onboarding ------------------------------------------------------------------

constexpr Param kSuggestActions[] = {
    {"workspace", K::OptText}, {"profession", K::Any}, {"lang", K::Text},    {"count", K::U32},
    {"requestId", K::Text},    {"force", K::Bool},     {"mode", K::OptText}, {"sessionId", K::OptText},
};
constexpr Param kSuggestTourTasks[] = {
    {"profession", K::Any}, {"nickname", K::OptText, "\"\""}, {"lang", K::Text}, {"templates", K::Any},
    {"mode", K::Text},      {"requestId", K::Text},
};
constexpr Param kArmDeepSuggest[] = {{"sessionId", K::Text}, {"workspace", K::Text}};
constexpr Param kRunUnderstandUser[] = {{"profession", K::Any},
                                        {"workspace", K::OptText},
                                        {"scanRoots", K::ListOfText},
                                        {"allowCopy", K::Bool},
                                        {"scanCloud", K::Bool}};
constexpr Param kSelectWorkspaceFolders[] = {
    {"folders", K::Any}, {"profession", K::Any}, {"maxResults", K::U32}};

// --- MCP servers ---------------------------------------------------------------------------------

constexpr Param kName[] = {{"name", K::Text}};
constexpr Param kMcpAdd[] = {{"name", K::Text}, {"config", K::Any}};
constexpr Param kMcpApprove[] = {{"name", K::Text}, {"scope", K::OptText, "\"once\""}};
constexpr Param kMcpDryRun[] = {{"requestId", K::Text}, {"config", K::Any}};
constexpr Param kMcpWhichCommand[] = {{"requestId", K::Text}, {"command", K::Text}};
constexpr Param kMcpTestConfig[] = {{"config", K::Any}};

// --- Memory and profile --------------------------------------------------------------------------

constexpr Param kMemorySearch[] = {{"query", K::Text}};
constexpr Param kMemoryWrite[] = {{"name", K::Text},
                                  {"body", K::Text},
                                  {"kind", K::OptText, "\"note\"", "type"},
                                  {"description", K::OptText, "\"\""}};
constexpr Param kMemoryDelete[] = {{"slug", K::Text}};
constexpr Param kSoulWrite[] = {{"text", K::Text}};

// --- Rollup proposals ----------------------------------------------------------------------------

constexpr Param kRollupApply[] = {{"id", K::Text}, {"editedName", K::OptText}, {"editedBody", K::OptText}};
constexpr Param kRollupRunNow[] = {{"date", K::OptText}};

constexpr std::span<const Param> kNone{};

const std::array kSpecs = {
    ForwardCommand{"send_message", kSendMessage, "send", drop_page_only_keys},
    ForwardCommand{"steer", kSteer},
    ForwardCommand{"abort", kSessionOpt},
    ForwardCommand{"new_chat", kNewChat},
    ForwardCommand{"compact", kModeSessionOpt},
    ForwardCommand{"force_answer", kModeSessionOpt},
    ForwardCommand{"restore_session", kRestoreSession},
    ForwardCommand{"load_session", kSession},
    ForwardCommand{"list_sessions", kListSessions},
    ForwardCommand{"delete_session", kSession},
    ForwardCommand{"revert_to_message", kRevertToMessage},
    ForwardCommand{"switch_model", kSwitchModel},
    ForwardCommand{"set_planning_mode", kSetPlanningMode},
    ForwardCommand{"set_work_dir", kSetWorkDir, {}, grant_work_dir},

    ForwardCommand{"create_job", kCreateJob},
    ForwardCommand{"delete_job", kId},
    ForwardCommand{"toggle_job", kId},
    ForwardCommand{"list_jobs", kNone},
    ForwardCommand{"list_skills", kNone},

    ForwardCommand{"plan_response", kPlanResponse},
    ForwardCommand{"permission_response", kPermissionResponse, {}, check_permission_decision},
    ForwardCommand{"question_response", kQuestionResponse},

    ForwardCommand{"undo_change", kUndoChange},
    ForwardCommand{"undo_all", kUndoAll},
    ForwardCommand{"get_worktree_status", kSession},
    ForwardCommand{"merge_worktree", kSession},
    ForwardCommand{"init_git_repo", kPath},
    ForwardCommand{"stop_background_task", kStopBackgroundTask},
    ForwardCommand{"remove_background_task", kRemoveBackgroundTask},

    ForwardCommand{"suggest_actions", kSuggestActions, {}, normalise_suggest_mode},
    ForwardCommand{"suggest_tour_tasks", kSuggestTourTasks},
    ForwardCommand{"arm_deep_suggest", kArmDeepSuggest},
    ForwardCommand{"run_understand_user", kRunUnderstandUser},
    ForwardCommand{"select_workspace_folders", kSelectWorkspaceFolders},

    ForwardCommand{"mcp_list", kNone},
    ForwardCommand{"mcp_add", kMcpAdd},
    ForwardCommand{"mcp_remove", kName},
    ForwardCommand{"mcp_reconnect", kName},
    ForwardCommand{"mcp_approve", kMcpApprove},
    ForwardCommand{"mcp_deny", kName},
    ForwardCommand{"mcp_oauth_start", kName, "mcpOAuthStart"},
    ForwardCommand{"mcp_oauth_cancel", kName, "mcpOAuthCancel"},
    ForwardCommand{"mcp_get_stderr", kName},
    ForwardCommand{"mcp_dry_run", kMcpDryRun},
    ForwardCommand{"mcp_which_command", kMcpWhichCommand},
    ForwardCommand{"mcp_test_config", kMcpTestConfig},

    ForwardCommand{"memory_list", kNone},
    ForwardCommand{"memory_search", kMemorySearch},
    ForwardCommand{"memory_write", kMemoryWrite},
    ForwardCommand{"memory_delete", kMemoryDelete},
    ForwardCommand{"soul_read", kNone},
    ForwardCommand{"soul_write", kSoulWrite},
    ForwardCommand{"run_distill", kNone},

    ForwardCommand{"rollup_proposals_list", kNone},
    ForwardCommand{"rollup_proposal_apply", kRollupApply},
    ForwardCommand{"rollup_proposal_reject", kId},
    ForwardCommand{"rollup_run_now", kRollupRunNow},
};

}  // namespace

std::span<const ForwardCommand> forward_commands() { return kSpecs; }

}  // namespace session
