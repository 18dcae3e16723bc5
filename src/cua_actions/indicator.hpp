#pragma once
// The click indicator helper: where it lives, building it, and running it safely.
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/process.hpp"
#include "core/result.hpp"

namespace cua_actions {

// "$XDG_DATA_HOME/io.halvon.beta", by default "$HOME/.local/share/io.halvon.beta" ("/tmp" in
// place of an unset HOME), created when missing.
std::string indicator_dir();
std::string indicator_path();

// Opens the helper for running, refusing anything but a regular file owned by this user that
// nobody else may write. Answers an open descriptor or the reason for refusing.
core::Expected<int> open_trusted_indicator(const std::string& path);

// A ripple lasts 1.25 s and a click action takes at least 0.25 s, so this many cover the fastest
// run of clicks; beyond it clicks come faster than anyone can follow their ripples.
inline constexpr std::size_t kMaxLiveIndicators = 5;

// Bounds how many indicator processes run at once. Thread-safe.
class IndicatorLimiter {
 public:
  using Launch = std::function<std::optional<core::Child>()>;
  explicit IndicatorLimiter(std::size_t max_live);
  // Calls `launch` unless `max_live` launched indicators are still running; then the click gets
  // no indicator. Answers whether `launch` was called.
  bool show(const Launch& launch);
  // How many launched indicators are still running.
  std::size_t live();

 private:
  void forget_ended_locked();

  std::mutex mutex_;
  const std::size_t max_live_;
  std::deque<core::Child> live_;
};

// Starts the trusted indicator for one click at a root-window point, without waiting for it.
std::optional<core::Child> launch_click_indicator(double x, double y);

}  // namespace cua_actions
