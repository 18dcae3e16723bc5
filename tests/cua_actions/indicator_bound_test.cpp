// Click indicators are bounded: a burst of clicks starts no more than a handful of indicator
// processes at once, and room comes back as they end. A click that comes before start-up has
// prepared the indicator builds it first (at low priority) and still shows it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "cua_actions/actions.hpp"
#include "cua_actions/indicator.hpp"
#include "support/scoped_env.hpp"
#include "support/wait_until.hpp"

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

// A stand-in compiler notes its nice value in a mark file, then builds (with the real compiler)
// a helper that notes the point it was started with there. The wait only keeps a failure from
// hanging the run.
TEST(ClickIndicator, a_click_before_the_preparation_builds_the_helper_at_low_priority_and_shows_it) {
  halvon_test::TempDir home;
  const auto bin = home.path() / "bin";
  std::filesystem::create_directory(bin);
  const std::string mark = (home.path() / "mark.txt").string();
  {
    std::ofstream cc(bin / "cc");
    cc << R"sh(#!/bin/sh
echo "nice $(cut -d' ' -f19 /proc/self/stat)" >> "$HALVON_TEST_MARK"
cat > "$3.c" <<'END'
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  FILE* f = fopen(getenv("HALVON_TEST_MARK"), "a");
  if (!f || argc < 3) return 1;
  fprintf(f, "shown %s %s\n", argv[1], argv[2]);
  return fclose(f) != 0;
}
END
PATH=${PATH#*:}
exec cc -o "$3" "$3.c"
)sh";
  }
  std::filesystem::permissions(bin / "cc", std::filesystem::perms::owner_all);
  halvon_test::ScopedEnv home_env("HOME", home.path().c_str());
  halvon_test::ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  halvon_test::ScopedEnv path_env("PATH", path.c_str());
  halvon_test::ScopedEnv mark_env("HALVON_TEST_MARK", mark.c_str());

  queue_click_indicator(12, 34);
  auto read_mark = [&] {
    std::ifstream in(mark);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  ASSERT_TRUE(halvon_test::wait_until([&] { return read_mark().find("shown") != std::string::npos; }, 60s))
      << read_mark();
  const std::string text = read_mark();
  EXPECT_NE(text.find("shown 12 34"), std::string::npos) << text;
  const auto nice_at = text.find("nice ");
  ASSERT_NE(nice_at, std::string::npos) << text;
  EXPECT_GE(std::stoi(text.substr(nice_at + 5)), 10) << text;
  EXPECT_LT(nice_at, text.find("shown")) << "built before it was shown: " << text;
}

}  // namespace
}  // namespace cua_actions
