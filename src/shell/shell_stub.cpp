/*
 * Answers both shell entry points with an error text at once, opening no window.
 */
#include "shell.hpp"

namespace shell {

// The callbacks are ignored, so not even RunEvent::Exit is reported.
std::expected<int, std::string> run(const app_config::Context&, app::Dispatcher&, const Callbacks&) {
  return std::unexpected(std::string("the window shell is not part of this build yet"));
}

std::expected<void, std::string> register_global_shortcut(std::string_view) {
  return std::unexpected(std::string("no window shell"));
}

}  // namespace shell
