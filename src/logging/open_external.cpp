/*
 * Passes the path as one separate argument to a detached process, forwarding only start failures.
 */
#include "open_external.hpp"

#include "core/process.hpp"

namespace logging {

core::Expected<void> open_with_default_handler(const std::string& path) {
  auto started = core::spawn_detached({kOpenTool, path});
  if (!started) return core::fail(started.error());
  return {};
}

}  // namespace logging
