// The engine forwarding commands of the agent session area: conversation and sessions, jobs and
// skills, plan/permission/question answers, undo, worktrees and background tasks, suggestions and
// onboarding, MCP servers, memory and profile, rollup proposals. Each row is the whole command;
// the few that fill a value or check one say so in their parameter or their own step.
#include <array>

#include "forward_spec.hpp"
#include "main/renderer_fs_grant.hpp"

namespace app::session {
namespace {

using K = Kind;

// --- Own steps -------------------------------------------------------------------------------

// The page may read the working folder and everything below it from now on. A failed grant
// (empty path, missing folder) changes nothing in the answer: the engine still gets the path
// exactly as given, untrimmed and unresolved.
std::expected<void, std::string> grant_work_dir(json& params, const CallContext& ctx) {
  // The path is taken as a string without a check, relying on kSetWorkDir declaring it K::Text.
  // Without application state there is nothing to record the grant in, so the step is skipped and
  // still succeeds.
  if (ctx.state) (void)grant_renderer_read_path(*ctx.state, params["path"].get<std::string>(), true);
  return {};
}

// Only the four known decisions reach the engine; the check runs before the queue is touched, so a
// wrong decision gives this error even after the engine has stopped for good.
std::expected<void, std::string> check_permission_decision(json& params, const CallContext&) {
  // Binds to the string inside params without a copy. get_ref throws when the value is not a
  // string, so kPermissionResponse has to keep "decision" as K::Text.
  const auto& decision = params["decision"].get_ref<const std::string&>();
  // The comparison is exact and case-sensitive: "allow_session" passes, while "Allow" or "allow "
  // with a trailing space is refused.
  for (std::string_view known : {"deny", "allow", "always", "allow_session"})
    if (decision == known) return {};
  // The refused text is repeated as given, so "maybe" is answered with "Invalid permission
  // decision: maybe".
  return std::unexpected("Invalid permission decision: " + decision);
}

// The engine only knows the suggestion modes "code" and "cowork".
std::expected<void, std::string> normalise_suggest_mode(json& params, const CallContext&) {
  // On a non-const object, operator[] adds a null entry for a missing key. A mode that was left
  // out is therefore read as null here, and the key exists afterwards in either case.
  const json& mode = params["mode"];
  // This step never refuses a value: "code" stays "code", while "Code", null or a number becomes
  // "cowork". is_string() must come first because get_ref throws on other types. `mode` refers to
  // the element being assigned, but the choice is made before the assignment changes it.
  params["mode"] = (mode.is_string() && mode.get_ref<const std::string&>() == "code") ? "code" : "cowork";
  return {};
}

// --- Conversation and sessions ---------------------------------------------------------------

constexpr Param kSendMessage[] = {
    {"message", K::Text},         {"mode", K::Text},    {"sessionId", K::OptText},
    {"attachments", K::List},     {"chatHistoryId", K::OptText},
    {"traceId", K::OptText},      {"displayAs", K::OptText},
    {"skillInvocation", K::OptAny},
};
// Takes the same message, mode and session as kSendMessage, but no attachments or other extras.
constexpr Param kSteer[] = {{"message", K::Text}, {"mode", K::Text}, {"sessionId", K::OptText}};
constexpr Param kSessionOpt[] = {{"sessionId", K::OptText}};
// The mode is required here, while kModeSessionOpt below leaves it optional for compact and
// force_answer.
constexpr Param kNewChat[] = {{"mode", K::Text}, {"sessionId", K::OptText}};
// Shared by compact and force_answer, so a change here alters both commands.
constexpr Param kModeSessionOpt[] = {{"mode", K::OptText}, {"sessionId", K::OptText}};
constexpr Param kRestoreSession[] = {
    {"mode", K::Text}, {"sessionId", K::OptText}, {"messages", K::List}, {"workDir", K::OptText}};
// The required form of kSessionOpt. load_session, delete_session, get_worktree_status and
// merge_worktree share it, so a parameter added for one of them would reach the other three; give
// that command an array of its own instead.
constexpr Param kSession[] = {{"sessionId", K::Text}};
// Every filter is optional, so the page can ask for the list without naming any of them.
constexpr Param kListSessions[] = {{"query", K::OptText},
                                   {"limit", K::OptU32},
                                   {"mode", K::OptText},
                                   {"workDir", K::OptText},
                                   {"includeAll", K::OptBool}};
constexpr Param kRevertToMessage[] = {{"sessionId", K::Text}, {"messageIndex", K::U32}};
// The third entry is the value filled in, written as JSON text: false here is the boolean, not a
// string.
constexpr Param kSwitchModel[] = {{"model", K::Text}, {"managed", K::OptBool, "false"}};
// The session may be left out, but "enabled" has no filled-in value, so the page has to say which
// way to switch.
constexpr Param kSetPlanningMode[] = {{"sessionId", K::OptText}, {"enabled", K::Bool}};
// "path" must stay K::Text, because grant_work_dir reads it as a string without testing its type.
constexpr Param kSetWorkDir[] = {{"path", K::Text}, {"sessionId", K::OptText}};

// --- Jobs and skills ---------------------------------------------------------------------------

constexpr Param kCreateJob[] = {{"name", K::Text}, {"cron", K::Text}, {"mode", K::OptText}, {"prompt", K::Text}};
// Shared by delete_job, toggle_job and rollup_proposal_reject, so the id names a job in two of
// them and a proposal in the third.
constexpr Param kId[] = {{"id", K::Text}};

// --- Plan, permission and question responses -------------------------------------------------

constexpr Param kPlanResponse[] = {{"id", K::OptText}, {"approved", K::Bool}, {"editedPlan", K::OptText}};
// K::Text on "decision" is what check_permission_decision relies on; an optional kind could hand
// it a null, on which get_ref throws.
constexpr Param kPermissionResponse[] = {{"id", K::Text}, {"decision", K::Text}, {"traceId", K::OptText}};
// The answer as text is required, while the structured answers and questions are optional and may
// have any JSON shape.
constexpr Param kQuestionResponse[] = {
    {"id", K::Text}, {"answerText", K::Text}, {"answers", K::OptAny}, {"questions", K::OptAny}};

// --- Undo, worktrees and background tasks ------------------------------------------------------

constexpr Param kUndoChange[] = {
    {"sessionId", K::Text},  {"filePath", K::Text},    {"before", K::OptText},
    {"type", K::OptText},    {"after", K::OptText},    {"turnId", K::OptText},
    {"timestamp", K::OptNumber}, {"toolCallId", K::OptText}, {"stats", K::OptAny},
    {"revertScope", K::OptText},
};
constexpr Param kUndoAll[] = {{"sessionId", K::Text}, {"changes", K::List}};
// The same key as in kSetWorkDir, but init_git_repo has no step of its own, so it grants the page
// no read access to the folder.
constexpr Param kPath[] = {{"path", K::Text}};
// Stopping requires the task and leaves the session optional; kRemoveBackgroundTask below has it
// the other way round, so the two arrays cannot be merged.
constexpr Param kStopBackgroundTask[] = {{"taskId", K::Text}, {"sessionId", K::OptText}, {"pid", K::OptU32}};
constexpr Param kRemoveBackgroundTask[] = {{"sessionId", K::Text}, {"taskId", K::OptText}, {"pid", K::OptU32}};

// --- Suggestions and onboarding ------------------------------------------------------------------

constexpr Param kSuggestActions[] = {
    {"workspace", K::OptText}, {"profession", K::Any}, {"lang", K::Text},     {"count", K::U32},
    {"requestId", K::Text},    {"force", K::Bool},     {"mode", K::OptText}, {"sessionId", K::OptText},
};
// "mode" is required and suggest_tour_tasks has no step of its own, so unlike in suggest_actions
// the mode is not narrowed to "code" or "cowork". The nickname's filled-in value is JSON text for
// an empty string, hence the escaped quotes.
constexpr Param kSuggestTourTasks[] = {
    {"profession", K::Any}, {"nickname", K::OptText, "\"\""}, {"lang", K::Text},
    {"templates", K::Any},  {"mode", K::Text},                {"requestId", K::Text},
};
// The workspace is required here, though it is optional in kSuggestActions and kRunUnderstandUser.
constexpr Param kArmDeepSuggest[] = {{"sessionId", K::Text}, {"workspace", K::Text}};
// "scanRoots" has the narrower kind K::ListOfText, not the K::List used for messages and changes.
// Both permissions, allowCopy and scanCloud, are required, so neither is ever assumed on the
// page's behalf.
constexpr Param kRunUnderstandUser[] = {{"profession", K::Any},
                                        {"workspace", K::OptText},
                                        {"scanRoots", K::ListOfText},
                                        {"allowCopy", K::Bool},
                                        {"scanCloud", K::Bool}};
// "folders" is K::Any, so its shape is not narrowed by the table as that of "scanRoots" is.
constexpr Param kSelectWorkspaceFolders[] = {{"folders", K::Any}, {"profession", K::Any}, {"maxResults", K::U32}};

// --- MCP servers ---------------------------------------------------------------------------------

constexpr Param kName[] = {{"name", K::Text}};
constexpr Param kMcpAdd[] = {{"name", K::Text}, {"config", K::Any}};
// The inner quotes belong to the JSON text: "\"once\"" is the string once, whereas a bare once
// would not be valid JSON.
constexpr Param kMcpApprove[] = {{"name", K::Text}, {"scope", K::OptText, "\"once\""}};
constexpr Param kMcpDryRun[] = {{"requestId", K::Text}, {"config", K::Any}};
constexpr Param kMcpWhichCommand[] = {{"requestId", K::Text}, {"command", K::Text}};
// Unlike the dry run and the command lookup above, this one takes no requestId.
constexpr Param kMcpTestConfig[] = {{"config", K::Any}};

// --- Memory and profile --------------------------------------------------------------------------

constexpr Param kMemorySearch[] = {{"query", K::Text}};
// "kind" is the one parameter in the table with a fourth entry, "type"; its third is the filled-in
// value, the JSON string note.
constexpr Param kMemoryWrite[] = {{"name", K::Text},
                                  {"body", K::Text},
                                  {"kind", K::OptText, "\"note\"", "type"},
                                  {"description", K::OptText, "\"\""}};
// Deleting goes by slug, while kMemoryWrite above takes a name; the two keys are not
// interchangeable.
constexpr Param kMemoryDelete[] = {{"slug", K::Text}};
constexpr Param kSoulWrite[] = {{"text", K::Text}};

// --- Rollup proposals ----------------------------------------------------------------------------

constexpr Param kRollupApply[] = {{"id", K::Text}, {"editedName", K::OptText}, {"editedBody", K::OptText}};
// The date is optional and has no filled-in value, so this table does not choose a day when the
// page gives none.
constexpr Param kRollupRunNow[] = {{"date", K::OptText}};

// An empty span rather than an array, since C++ has no arrays of length zero. Commands without
// parameters name it in their row.
constexpr std::span<const Param> kNone{};

// The array's length is deduced from the rows, so a new command needs only a new row. Each row
// spells out ForwardSpec because the element type is deduced from it too. Where a row has a step
// of its own but no third entry, {} holds that place so that the step lands in the fourth.
const std::array kSpecs = {
    ForwardSpec{"send_message", kSendMessage, "send"},
    ForwardSpec{"steer", kSteer},
    ForwardSpec{"abort", kSessionOpt},
    ForwardSpec{"new_chat", kNewChat},
    ForwardSpec{"compact", kModeSessionOpt},
    ForwardSpec{"force_answer", kModeSessionOpt},
    ForwardSpec{"restore_session", kRestoreSession},
    ForwardSpec{"load_session", kSession},
    ForwardSpec{"list_sessions", kListSessions},
    ForwardSpec{"delete_session", kSession},
    ForwardSpec{"revert_to_message", kRevertToMessage},
    ForwardSpec{"switch_model", kSwitchModel},
    ForwardSpec{"set_planning_mode", kSetPlanningMode},
    ForwardSpec{"set_work_dir", kSetWorkDir, {}, grant_work_dir},

    ForwardSpec{"create_job", kCreateJob},
    ForwardSpec{"delete_job", kId},
    ForwardSpec{"toggle_job", kId},
    ForwardSpec{"list_jobs", kNone},
    ForwardSpec{"list_skills", kNone},

    ForwardSpec{"plan_response", kPlanResponse},
    ForwardSpec{"permission_response", kPermissionResponse, {}, check_permission_decision},
    ForwardSpec{"question_response", kQuestionResponse},

    ForwardSpec{"undo_change", kUndoChange},
    ForwardSpec{"undo_all", kUndoAll},
    ForwardSpec{"get_worktree_status", kSession},
    ForwardSpec{"merge_worktree", kSession},
    ForwardSpec{"init_git_repo", kPath},
    ForwardSpec{"stop_background_task", kStopBackgroundTask},
    ForwardSpec{"remove_background_task", kRemoveBackgroundTask},

    ForwardSpec{"suggest_actions", kSuggestActions, {}, normalise_suggest_mode},
    ForwardSpec{"suggest_tour_tasks", kSuggestTourTasks},
    ForwardSpec{"arm_deep_suggest", kArmDeepSuggest},
    ForwardSpec{"run_understand_user", kRunUnderstandUser},
    ForwardSpec{"select_workspace_folders", kSelectWorkspaceFolders},

    ForwardSpec{"mcp_list", kNone},
    ForwardSpec{"mcp_add", kMcpAdd},
    ForwardSpec{"mcp_remove", kName},
    ForwardSpec{"mcp_reconnect", kName},
    ForwardSpec{"mcp_approve", kMcpApprove},
    ForwardSpec{"mcp_deny", kName},
    ForwardSpec{"mcp_oauth_start", kName, "mcpOAuthStart"},
    ForwardSpec{"mcp_oauth_cancel", kName, "mcpOAuthCancel"},
    ForwardSpec{"mcp_get_stderr", kName},
    ForwardSpec{"mcp_dry_run", kMcpDryRun},
    ForwardSpec{"mcp_which_command", kMcpWhichCommand},
    ForwardSpec{"mcp_test_config", kMcpTestConfig},

    ForwardSpec{"memory_list", kNone},
    ForwardSpec{"memory_search", kMemorySearch},
    ForwardSpec{"memory_write", kMemoryWrite},
    ForwardSpec{"memory_delete", kMemoryDelete},
    ForwardSpec{"soul_read", kNone},
    ForwardSpec{"soul_write", kSoulWrite},
    ForwardSpec{"run_distill", kNone},

    ForwardSpec{"rollup_proposals_list", kNone},
    ForwardSpec{"rollup_proposal_apply", kRollupApply},
    ForwardSpec{"rollup_proposal_reject", kId},
    ForwardSpec{"rollup_run_now", kRollupRunNow},
};

}  // namespace

// kSpecs has static storage, so the span and its rows stay valid until static objects are
// destroyed. register_session_commands needs this, because its handlers keep references to the
// rows; a table built on each call would leave them dangling.
std::span<const ForwardSpec> forward_specs() { return kSpecs; }

}  // namespace app::session
