#pragma once
namespace core {
class Dispatcher;
}
namespace logging {
// Binds the log commands (append_log, get_log_paths, the config and export commands).
void register_commands(core::Dispatcher& dispatcher);
}  // namespace logging
