#pragma once
// Opening a path with the desktop's default handler. On Linux that is `xdg-open`, looked up on
// PATH (so tests can put a recording fake first), started without a shell and not awaited.
#include <expected>
#include <string>

#include "core/result.hpp"

namespace logging {

inline constexpr const char* kOpenTool = "xdg-open";

// Succeeds once the tool has started; fails with the system's error text when it cannot start.
core::Expected<void> open_with_default_handler(const std::string& path);

}  // namespace logging
