#pragma once
namespace app { class Dispatcher; }
namespace logging {
// Binds the log commands (append_log, get_log_paths, the config and export commands).
void register_commands(app::Dispatcher& dispatcher);
}  // namespace logging
