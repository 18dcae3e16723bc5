// Click indicators are bounded: a burst of clicks starts no more than a handful of indicator
// processes at once, and room comes back as they end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "cua_actions/indicator.hpp"

namespace cua_actions {
namespace {

using namespace std::chrono_literals;

// Ripples that last until the test ends them by closing their standard input, so that none ends
// on its own while the burst is still being counted, however slow the machine.
class Ripples {
 public:
  ~Ripples() { end_all(); }
  std::optional<core::Child> start() {
    ++launched;
    core::LaunchOptions options;
    options.argv = {"sh", "-c", "read line"};
    options.in = core::Stdio::Pipe;
    auto child = core::launch(options);
    if (!child) return std::nullopt;
    inputs_.push_back(child->take_stdin());
    return std::move(*child);
  }
  void end_all() {
    for (int fd : inputs_) close(fd);
    inputs_.clear();
  }
  int launched = 0;

 private:
  std::vector<int> inputs_;
};

TEST(IndicatorLimiter, a_burst_of_clicks_starts_at_most_the_bound_and_room_returns_as_they_end) {
  IndicatorLimiter limiter(3);
  Ripples ripples;
  auto ripple = [&] { return ripples.start(); };
  int shown = 0;
  for (int click = 0; click < 20; ++click) shown += limiter.show(ripple) ? 1 : 0;
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(ripples.launched, 3);
  EXPECT_EQ(limiter.live(), 3u);

  ripples.end_all();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (limiter.live() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(limiter.live(), 0u);
  EXPECT_TRUE(limiter.show(ripple));
  EXPECT_EQ(ripples.launched, 4);

  // A launch that fails takes no room.
  IndicatorLimiter failing(1);
  EXPECT_TRUE(failing.show([] { return std::optional<core::Child>(); }));
  EXPECT_EQ(failing.live(), 0u);
  EXPECT_TRUE(failing.show(ripple));
}

}  // namespace
}  // namespace cua_actions
