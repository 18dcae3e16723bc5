#pragma once
// Each desktop test gets its own X server, window manager and temporary HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "cua_actions/cua_actions.hpp"
#include "support/child.hpp"
#include "support/hex.hpp"
#include "support/x_session.hpp"

namespace cua_test {

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/halvon-cua-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    setenv("HOME", dir, 1);
    setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
  }
  void TearDown() override {
    windows_.clear();
    session_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  void start_desktop(unsigned width = 1280, unsigned height = 800) {
    session_ = std::make_unique<XSession>(width, height);
  }

  // Starts the test window with `args` and waits until it is mapped.
  Child& open_window(std::vector<std::string> args = {}) {
    args.insert(args.begin(), test_bin_dir() + "/cua_test_window");
    windows_.push_back(std::make_unique<Child>(args));
    Child& w = *windows_.back();
    // A window that paints a large pattern first can take seconds on a loaded machine; the wait
    // ends as soon as it reports, so the limit only bounds a window that never comes up.
    auto ready = w.wait_line(
        [&](const std::string& l) {
          if (l.starts_with("window ")) window_ids_[&w] = std::stoul(l.substr(7));
          return l == "ready" || l == "owned";
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(ready) << "the test window did not come up";
    return w;
  }

  // Everything the window reported of what reached it before now: what an action did, once the
  // action has returned. Decided by order, not by waiting: a mark sent after the action's own
  // requests reaches the window after every event they produced.
  std::vector<std::string> lines_before_mark(Child& w) {
    long n = ++marks_;
    send_mark(window_ids_.at(&w), n);
    auto lines = w.lines_until([&](const std::string& l) { return l == "mark " + std::to_string(n); });
    if (!lines) {
      ADD_FAILURE() << "the test window never reported mark " << n;
      return {"<no mark>"};
    }
    return *lines;
  }

  static nlohmann::json act(std::string_view action, const nlohmann::json& params) {
    return cua_actions::dispatch(action, params);
  }

  std::filesystem::path home_;
  std::unique_ptr<XSession> session_;
  std::vector<std::unique_ptr<Child>> windows_;
  std::map<const Child*, unsigned long> window_ids_;
  long marks_ = 0;
};

// What an action that did its work answers.
inline const nlohmann::json kOk = {{"ok", true}};

inline auto starts_with(std::string prefix) {
  return [prefix](const std::string& line) { return line.starts_with(prefix); };
}

}  // namespace cua_test
