#include "open_external.hpp"

#include "main/subprocess.hpp"

namespace logging {

std::expected<void, std::string> open_with_default_handler(const std::string& path) {
  auto started = app::spawn_detached({kOpenTool, path});
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace logging
