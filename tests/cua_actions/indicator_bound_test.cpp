// Click indicators are bounded: a burst of clicks starts no more than a handful of indicator
// processes at once, and room comes back as they end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/process.hpp"
#include "cua_actions/indicator.hpp"

namespace cua_actions {
namespace {

using namespace std::chrono_literals;

std::optional<core::Child> launch_sleep(const char* seconds) {
  core::LaunchOptions options;
  options.argv = {"sleep", seconds};
  auto child = core::launch(options);
  if (!child) return std::nullopt;
  return std::move(*child);
}

TEST(IndicatorLimiter, a_burst_of_clicks_starts_at_most_the_bound_and_room_returns_as_they_end) {
  IndicatorLimiter limiter(3);
  int launched = 0;
  auto short_ripple = [&] {
    ++launched;
    return launch_sleep("0.3");
  };
  int shown = 0;
  for (int click = 0; click < 20; ++click) shown += limiter.show(short_ripple) ? 1 : 0;
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(launched, 3);
  EXPECT_EQ(limiter.live(), 3u);

  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (limiter.live() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(limiter.live(), 0u);
  EXPECT_TRUE(limiter.show(short_ripple));
  EXPECT_EQ(launched, 4);

  // A launch that fails takes no room.
  IndicatorLimiter failing(1);
  EXPECT_TRUE(failing.show([] { return std::optional<core::Child>(); }));
  EXPECT_EQ(failing.live(), 0u);
  EXPECT_TRUE(failing.show(short_ripple));
}

}  // namespace
}  // namespace cua_actions
