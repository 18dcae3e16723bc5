#include "core/command_table.hpp"

#include <algorithm>
#include <array>

namespace core {
namespace {

using enum CommandMode;

constexpr std::array kTable = std::to_array<CommandEntry>({
    // Application core
    {"append_log", Sync, "logging"},
    {"create_recent_logs_zip", Sync, "logging"},
    {"get_keyboard_input_status", Sync, "core"},
    {"get_log_paths", Sync, "logging"},
    {"get_recent_runtime_logs", Sync, "logging"},
    {"get_runtime_log_config", Sync, "logging"},
    {"open_log_folder", Sync, "logging"},
    {"ping", Sync, "core"},
    {"refresh_macos_window_shadow", Sync, "core"},
    {"restart_app", Sync, "core"},
    {"set_native_app_language", Sync, "core"},
    {"set_runtime_log_config", Sync, "logging"},
    {"show_task_complete_notification", Sync, "core"},
    {"stop_process", Sync, "core"},
    // Engine host
    {"load_dev_settings", Sync, "sidecar"},
    {"save_dev_settings", Sync, "sidecar"},
    {"get_config", Async, "sidecar"},
    {"install_git", Async, "sidecar"},
    {"python_runtime_status", Async, "sidecar"},
    {"python_runtime_warmup", Async, "sidecar"},
    {"run_script", Async, "sidecar"},
    {"runtime_deps_ensure", Async, "sidecar"},
    {"runtime_deps_gc", Async, "sidecar"},
    {"runtime_deps_status", Async, "sidecar"},
    {"set_config", Async, "sidecar"},
    {"test_api", Async, "sidecar"},
    // Agent session commands
    {"create_workspace_folder", Sync, "workspace_scan"},
    {"scan_workspace_folders", Sync, "workspace_scan"},
    {"abort", Async, "session"},
    {"compact", Async, "session"},
    {"delete_session", Async, "session"},
    {"force_answer", Async, "session"},
    {"list_sessions", Async, "session"},
    {"load_session", Async, "session"},
    {"new_chat", Async, "session"},
    {"restore_session", Async, "session"},
    {"revert_to_message", Async, "session"},
    {"send_message", Async, "session"},
    {"set_planning_mode", Async, "session"},
    {"set_work_dir", Async, "session"},
    {"steer", Async, "session"},
    {"switch_model", Async, "session"},
    {"create_job", Async, "session"},
    {"delete_job", Async, "session"},
    {"list_jobs", Async, "session"},
    {"list_skills", Async, "session"},
    {"toggle_job", Async, "session"},
    {"permission_response", Async, "session"},
    {"plan_response", Async, "session"},
    {"question_response", Async, "session"},
    {"get_worktree_status", Async, "session"},
    {"init_git_repo", Async, "session"},
    {"merge_worktree", Async, "session"},
    {"remove_background_task", Async, "session"},
    {"stop_background_task", Async, "session"},
    {"undo_all", Async, "session"},
    {"undo_change", Async, "session"},
    {"arm_deep_suggest", Async, "session"},
    {"run_understand_user", Async, "session"},
    {"select_workspace_folders", Async, "session"},
    {"suggest_actions", Async, "session"},
    {"suggest_tour_tasks", Async, "session"},
    {"mcp_add", Async, "session"},
    {"mcp_approve", Async, "session"},
    {"mcp_deny", Async, "session"},
    {"mcp_dry_run", Async, "session"},
    {"mcp_get_stderr", Async, "session"},
    {"mcp_list", Async, "session"},
    {"mcp_oauth_cancel", Async, "session"},
    {"mcp_oauth_start", Async, "session"},
    {"mcp_reconnect", Async, "session"},
    {"mcp_remove", Async, "session"},
    {"mcp_test_config", Async, "session"},
    {"mcp_which_command", Async, "session"},
    {"memory_delete", Async, "session"},
    {"memory_list", Async, "session"},
    {"memory_search", Async, "session"},
    {"memory_write", Async, "session"},
    {"run_distill", Async, "session"},
    {"soul_read", Async, "session"},
    {"soul_write", Async, "session"},
    {"rollup_proposal_apply", Async, "session"},
    {"rollup_proposal_reject", Async, "session"},
    {"rollup_proposals_list", Async, "session"},
    {"rollup_run_now", Async, "session"},
    // Computer-use actions
    {"abort_cua", Async, "cua_actions"},
    {"cua_wait_decision", Async, "cua_actions"},
    {"set_cua_takeover_overlay", Async, "cua_actions"},
    // Files and attachments
    {"list_open_with_options", Sync, "attachments"},
    {"materialize_clipboard_files", Sync, "attachments"},
    {"open_path", Sync, "attachments"},
    {"open_path_with", Sync, "attachments"},
    {"pick_native_directory", Sync, "attachments"},
    {"pick_native_files", Sync, "attachments"},
    {"read_clipboard_file_paths", Sync, "attachments"},
    {"read_image_data_url", Sync, "attachments"},
    {"renderer_fs_allow_paths", Sync, "attachments"},
    {"renderer_fs_copy_file", Sync, "attachments"},
    {"renderer_fs_exists", Sync, "attachments"},
    {"renderer_fs_read_dir", Sync, "attachments"},
    {"renderer_fs_read_file", Sync, "attachments"},
    {"renderer_fs_read_text_file", Sync, "attachments"},
    {"renderer_fs_stat", Sync, "attachments"},
    {"parse_attachment_for_context", Async, "attachments"},
    // Account and cloud services
    {"get_api_key", Sync, "account"},
    {"get_api_key_for_env", Sync, "account"},
    {"get_auth_token_for_env", Sync, "account"},
    {"get_google_access_token_for_env", Sync, "account"},
    {"has_api_key", Sync, "account"},
    {"save_api_key", Sync, "account"},
    {"save_api_key_for_env", Sync, "account"},
    {"save_auth_token_for_env", Sync, "account"},
    {"save_google_access_token_for_env", Sync, "account"},
    {"exchange_gatewyn_desktop_code", Async, "account"},
    {"gatewyn_company_session_mutation", Async, "account"},
    {"gatewyn_current_user", Async, "account"},
    {"gatewyn_local_login", Async, "account"},
    {"gatewyn_logout", Async, "account"},
    {"gatewyn_meterly_company_api_key_ensure", Async, "account"},
    {"gatewyn_meterly_member_usage_periods", Async, "account"},
    {"gatewyn_meterly_summary", Async, "account"},
    {"gatewyn_meterly_template_asset_upload", Async, "account"},
    {"gatewyn_meterly_template_bytes", Async, "account"},
    {"gatewyn_meterly_template_json", Async, "account"},
    {"gatewyn_meterly_template_marketplace", Async, "account"},
    {"start_login_flow", Async, "account"},
    {"start_logout_flow", Async, "account"},
    // Self-update
    {"check_for_update", Sync, "update"},
    {"consume_update_failure_notice", Sync, "update"},
    {"get_update_download_progress", Sync, "update"},
    {"install_update_and_restart", Sync, "update"},
    {"install_update_and_restart_async", Sync, "update"},
    {"prefetch_update_artifact", Sync, "update"},
    {"prefetch_update_artifact_async", Sync, "update"},
});

static_assert(kTable.size() == 134);

constexpr std::size_t kMaxNameLength = 48;

// Names grouped by length, so a lookup compares only names of the right length and never
// allocates.
struct ByLength {
  std::array<std::array<short, 32>, kMaxNameLength + 1> index{};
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
