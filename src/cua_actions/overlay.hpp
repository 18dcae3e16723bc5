#pragma once
// The takeover overlay: which monitor it covers, and the set_cua_takeover_overlay command.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace cua_actions {

struct OverlayMonitor {
  std::optional<std::string> name;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  double scale = 1.0;
};

struct OverlayPlacement {
  double scale = 1.0;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

struct OverlayMonitors {
  std::function<core::Expected<std::vector<OverlayMonitor>>()> list;
  std::function<core::Expected<std::optional<OverlayMonitor>>()> primary;
};

// The monitor named by `display_id` (exact key, then closest), else the primary one.
core::Expected<OverlayPlacement> resolve_overlay_display(const OverlayMonitors& monitors,
                                                         const std::optional<std::string>& display_id);

// The command body: shows, moves or closes the overlay. Answers nothing or an error text.
core::Expected<void> set_cua_takeover_overlay(bool enabled, const std::optional<std::string>& display_id);

// Whether the overlay window exists (for tests and diagnostics).
bool takeover_overlay_open();

}  // namespace cua_actions
