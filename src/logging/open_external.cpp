#include "open_external.hpp"

#include "core/process.hpp"

namespace logging {

std::expected<void, std::string> open_with_default_handler(const std::string& path) {
  auto started = core::spawn_detached({kOpenTool, path});
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace logging
