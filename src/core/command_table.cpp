#include "core/command_table.hpp"

#include <algorithm>
#include <array>

namespace core {
namespace {

using enum CommandMode;

// The last column lists the camelCase argument keys each command reads, separated by spaces. The
// dispatcher hands a command only these keys, and the page's typed command list is generated from
// this table, so a key read here but not listed, or sent by the page but not read, shows up in tests.
constexpr std::array kTable = std::to_array<CommandEntry>({
    // Application core
    {"append_log", Sync, "logging", "entry"},
    {"create_recent_logs_zip", Sync, "logging", "limit"},
    {"get_keyboard_input_status", Sync, "platform", ""},
    {"get_log_paths", Sync, "logging", ""},
    {"get_recent_runtime_logs", Sync, "logging", "limit"},
    {"get_runtime_log_config", Sync, "logging", ""},
    {"open_log_folder", Sync, "logging", ""},
    {"ping", Sync, "app", ""},
    {"refresh_macos_window_shadow", Sync, "platform", ""},
    {"restart_app", Sync, "platform", ""},
    {"set_native_app_language", Sync, "platform", "language"},
    {"set_runtime_log_config", Sync, "logging", "logToFile logLevels"},
    {"show_task_complete_notification", Sync, "notifications", "title body"},
    {"stop_process", Sync, "platform", "pid"},
    // Engine host
    {"load_dev_settings", Sync, "sidecar", ""},
    {"save_dev_settings", Sync, "sidecar", "json"},
    {"get_config", Async, "sidecar", ""},
    {"install_git", Async, "sidecar", ""},
    {"python_runtime_status", Async, "sidecar", ""},
    {"python_runtime_warmup", Async, "sidecar", ""},
    {"run_script", Async, "sidecar", "lane script filePath args deps timeout env traceId"},
    {"runtime_deps_ensure", Async, "sidecar", "lane deps traceId bootstrapOnly"},
    {"runtime_deps_gc", Async, "sidecar", "lane maxAgeHours maxEntries"},
    {"runtime_deps_status", Async, "sidecar", "lane"},
    {"set_config", Async, "sidecar", "key value traceId managed"},
    {"test_api", Async, "sidecar", "apiKey baseUrl model language"},
    // Agent session commands
    {"create_workspace_folder", Sync, "workspace_scan", ""},
    {"scan_workspace_folders", Sync, "workspace_scan", "input"},
    {"abort", Async, "session", "sessionId"},
    {"compact", Async, "session", "mode sessionId"},
    {"delete_session", Async, "session", "sessionId"},
    {"force_answer", Async, "session", "mode sessionId"},
    {"list_sessions", Async, "session", "query limit mode workDir includeAll"},
    {"load_session", Async, "session", "sessionId"},
    {"new_chat", Async, "session", "mode sessionId"},
    {"restore_session", Async, "session", "mode sessionId messages workDir"},
    {"revert_to_message", Async, "session", "sessionId messageIndex"},
    {"send_message", Async, "session",
     "message mode sessionId attachments chatHistoryId traceId displayAs skillInvocation useWorktree "
     "workDir"},
    {"set_planning_mode", Async, "session", "sessionId enabled"},
    {"set_work_dir", Async, "session", "path sessionId"},
    {"steer", Async, "session", "message mode sessionId"},
    {"switch_model", Async, "session", "model managed"},
    {"create_job", Async, "session", "name cron mode prompt"},
    {"delete_job", Async, "session", "id"},
    {"list_jobs", Async, "session", ""},
    {"list_skills", Async, "session", ""},
    {"toggle_job", Async, "session", "id"},
    {"permission_response", Async, "session", "id decision traceId"},
    {"plan_response", Async, "session", "id approved editedPlan"},
    {"question_response", Async, "session", "id answerText answers questions"},
    {"get_worktree_status", Async, "session", "sessionId"},
    {"init_git_repo", Async, "session", "path"},
    {"merge_worktree", Async, "session", "sessionId"},
    {"remove_background_task", Async, "session", "sessionId taskId pid"},
    {"stop_background_task", Async, "session", "taskId sessionId pid"},
    {"undo_all", Async, "session", "sessionId changes"},
    {"undo_change", Async, "session",
     "sessionId filePath before type after turnId timestamp toolCallId stats revertScope"},
    {"arm_deep_suggest", Async, "session", "sessionId workspace"},
    {"run_understand_user", Async, "session", "profession workspace scanRoots allowCopy scanCloud"},
    {"select_workspace_folders", Async, "session", "folders profession maxResults"},
    {"suggest_actions", Async, "session", "workspace profession lang count requestId force mode sessionId"},
    {"suggest_tour_tasks", Async, "session", "profession nickname lang templates mode requestId"},
    {"mcp_add", Async, "session", "name config"},
    {"mcp_approve", Async, "session", "name scope"},
    {"mcp_deny", Async, "session", "name"},
    {"mcp_dry_run", Async, "session", "requestId config"},
    {"mcp_get_stderr", Async, "session", "name"},
    {"mcp_list", Async, "session", ""},
    {"mcp_oauth_cancel", Async, "session", "name"},
    {"mcp_oauth_start", Async, "session", "name"},
    {"mcp_reconnect", Async, "session", "name"},
    {"mcp_remove", Async, "session", "name"},
    {"mcp_test_config", Async, "session", "config"},
    {"mcp_which_command", Async, "session", "requestId command"},
    {"memory_delete", Async, "session", "slug"},
    {"memory_list", Async, "session", ""},
    {"memory_search", Async, "session", "query"},
    {"memory_write", Async, "session", "name body kind description"},
    {"run_distill", Async, "session", ""},
    {"soul_read", Async, "session", ""},
    {"soul_write", Async, "session", "text"},
    {"rollup_proposal_apply", Async, "session", "id editedName editedBody"},
    {"rollup_proposal_reject", Async, "session", "id"},
    {"rollup_proposals_list", Async, "session", ""},
    {"rollup_run_now", Async, "session", "date"},
    // Computer-use actions
    {"abort_cua", Async, "cua_actions", "sessionId"},
    {"cua_wait_decision", Async, "cua_actions", "requestId decision"},
    {"set_cua_takeover_overlay", Async, "cua_actions", "enabled displayId"},
    // Files and attachments
    {"list_open_with_options", Sync, "attachments", "path"},
    {"materialize_clipboard_files", Sync, "attachments", "files"},
    {"open_path", Sync, "attachments", "path"},
    {"open_path_with", Sync, "attachments", "path optionId"},
    {"pick_native_directory", Sync, "attachments", "language"},
    {"pick_native_files", Sync, "attachments", "language multiple"},
    {"read_clipboard_file_paths", Sync, "attachments", ""},
    {"read_image_data_url", Sync, "attachments", "path mimeType"},
    {"renderer_fs_allow_paths", Sync, "attachments", "items"},
    {"renderer_fs_copy_file", Sync, "attachments", "from to"},
    {"renderer_fs_exists", Sync, "attachments", "path"},
    {"renderer_fs_read_dir", Sync, "attachments", "path"},
    {"renderer_fs_read_file", Sync, "attachments", "path"},
    {"renderer_fs_read_text_file", Sync, "attachments", "path"},
    {"renderer_fs_stat", Sync, "attachments", "path"},
    {"parse_attachment_for_context", Async, "attachments", "attachment"},
    // Account and cloud services
    {"get_api_key", Sync, "account", ""},
    {"get_api_key_for_env", Sync, "account", "envKey"},
    {"get_auth_token_for_env", Sync, "account", "envKey"},
    {"get_google_access_token_for_env", Sync, "account", "envKey"},
    {"has_api_key", Sync, "account", ""},
    {"save_api_key", Sync, "account", "key"},
    {"save_api_key_for_env", Sync, "account", "envKey key"},
    {"save_auth_token_for_env", Sync, "account", "envKey token"},
    {"save_google_access_token_for_env", Sync, "account", "envKey key"},
    {"exchange_gatewyn_desktop_code", Async, "account", "gatewynAuthBase code inviteCode"},
    {"gatewyn_company_session_mutation", Async, "account", "gatewynAuthBase token path body"},
    {"gatewyn_current_user", Async, "account", "gatewynAuthBase token"},
    {"gatewyn_local_login", Async, "account", "gatewynAuthBase username password"},
    {"gatewyn_logout", Async, "account", "gatewynAuthBase token googleAccessToken"},
    {"gatewyn_meterly_company_api_key_ensure", Async, "account",
     "gatewynAuthBase token companyId companyName enterpriseCode enterpriseUserId enterpriseUserName "
     "monthlyLimit periodKey"},
    {"gatewyn_meterly_member_usage_periods", Async, "account",
     "gatewynAuthBase token companyId memberId defaultMonthlyLimit"},
    {"gatewyn_meterly_summary", Async, "account", "gatewynAuthBase token companyId userId"},
    {"gatewyn_meterly_template_asset_upload", Async, "account",
     "gatewynAuthBase token templateId name description mimeType bytes headers"},
    {"gatewyn_meterly_template_bytes", Async, "account", "gatewynAuthBase token path headers"},
    {"gatewyn_meterly_template_json", Async, "account", "gatewynAuthBase token path method headers body"},
    {"gatewyn_meterly_template_marketplace", Async, "account", "gatewynAuthBase"},
    {"start_login_flow", Async, "account",
     "cloudWebUrl envKey locale authBackend loginPath gatewynAuthBase deviceId"},
    {"start_logout_flow", Async, "account", "logoutUrl"},
    {"cancel_login_flow", Async, "account", ""},
    // Self-update
    {"check_for_update", Sync, "update", ""},
    {"consume_update_failure_notice", Sync, "update", ""},
    {"get_update_download_progress", Sync, "update", ""},
    {"install_update_and_restart", Sync, "update", "artifactPath"},
    {"install_update_and_restart_async", Sync, "update", "artifactPath"},
    {"prefetch_update_artifact", Sync, "update", ""},
    {"prefetch_update_artifact_async", Sync, "update", ""},
});

constexpr std::size_t kMaxNameLength = 48;
constexpr std::size_t kMaxNamesOfOneLength = 32;

constexpr bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// snake_case: lower-case words of letters and digits joined by single underscores.
constexpr bool is_snake_case(std::string_view name) {
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' ? name[i + 1] == '_' : !is_lower_or_digit(name[i])) return false;
  }
  return !(name.front() >= '0' && name.front() <= '9');
}

// camelCase: a lower-case letter, then letters and digits.
constexpr bool is_camel_case(std::string_view key) {
  if (key.empty() || !(key.front() >= 'a' && key.front() <= 'z')) return false;
  for (char c : key)
    if (!is_lower_or_digit(c) && !(c >= 'A' && c <= 'Z')) return false;
  return true;
}

constexpr bool keys_are_well_formed(const CommandEntry& entry) {
  if (entry.keys.starts_with(' ') || entry.keys.ends_with(' ')) return false;
  bool ok = true;
  std::string_view seen[16];
  std::size_t count = 0;
  entry.for_each_key([&](std::string_view key) {
    if (!is_camel_case(key) || count == std::size(seen)) {
      ok = false;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) ok = ok && seen[i] != key;
    seen[count++] = key;
  });
  return ok;
}

constexpr bool table_is_well_formed() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const auto& entry = kTable[i];
    if (!is_snake_case(entry.name) || entry.name.size() > kMaxNameLength) return false;
    if (entry.owner.empty() || !keys_are_well_formed(entry)) return false;
    std::size_t same_length = 0;
    for (std::size_t j = 0; j < kTable.size(); ++j) {
      if (j != i && kTable[j].name == entry.name) return false;
      if (kTable[j].name.size() == entry.name.size()) ++same_length;
    }
    if (same_length > kMaxNamesOfOneLength) return false;
  }
  return true;
}

// Names are unique snake_case, keys unique camelCase per command, and the lookup index below has
// room for every name.
static_assert(table_is_well_formed());

// Names grouped by length, so a lookup compares only names of the right length and never
// allocates.
struct ByLength {
  std::array<std::array<short, kMaxNamesOfOneLength>, kMaxNameLength + 1> index{};
  std::array<unsigned char, kMaxNameLength + 1> count{};
  constexpr ByLength() {
    for (std::size_t i = 0; i < kTable.size(); ++i) {
      auto len = kTable[i].name.size();
      index[len][count[len]++] = static_cast<short>(i);
    }
  }
};

constexpr ByLength kByLength{};

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

const CommandEntry* find_command(std::string_view name) {
  if (name.size() > kMaxNameLength) return nullptr;
  const auto len = name.size();
  for (int i = 0; i < kByLength.count[len]; ++i) {
    const auto& entry = kTable[kByLength.index[len][i]];
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace core
