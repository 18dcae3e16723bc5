#pragma once
// The engine manager's own log lines (component "sidecar-manager"), shared by its source files.
#include <string_view>

#include "logging/logging.hpp"

namespace sidecar::manager_log {

inline constexpr std::string_view kComponent = "sidecar-manager";

inline void log_info(std::string_view msg) {
  logging::log_with_level(logging::kInfo, kComponent, "sidecar.info", msg);
}
inline void log_warn(std::string_view msg) {
  logging::log_with_level(logging::kWarn, kComponent, "sidecar.warn", msg);
}
inline void log_error(std::string_view msg) {
  logging::log_with_level(logging::kError, kComponent, "sidecar.error", msg);
}

}  // namespace sidecar::manager_log
