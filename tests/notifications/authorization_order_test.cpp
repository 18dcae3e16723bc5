#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../logging/temp_home.hpp"
#include "notifications/notifications.hpp"

namespace notifications {
namespace {

using halvon_test::ScopedEnv;
using halvon_test::TempDir;

class AuthorizationOrder : public logging::testing::TempHome {
 protected:
  // The task-complete events logged so far, in order, without their common prefix.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(log_dir())) return out;
    std::vector<std::filesystem::path> files;
    for (const auto& file : std::filesystem::directory_iterator(log_dir())) files.push_back(file.path());
    std::ranges::sort(files);
    constexpr std::string_view kPrefix = "notification.task_complete.";
    for (const auto& file : files) {
      std::istringstream lines(read_file(file));
      for (std::string line; std::getline(lines, line);) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        std::string event = record.is_object() ? record.value("event", "") : "";
        if (event.starts_with(kPrefix)) out.push_back(event.substr(kPrefix.size()));
      }
    }
    return out;
  }
};

// The notification thread may run the flow the moment it gets it; the hand-over here runs it
// inside the call, the earliest it could ever run.
TEST_F(AuthorizationOrder, the_command_finishes_its_records_before_the_flow_can_run) {
  // No session bus and no osascript: the flow fails over to its fallbacks, which fail too,
  // without reaching the desktop.
  TempDir empty_path;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str());
  ScopedEnv path("PATH", empty_path.path().c_str());

  std::vector<std::string> at_hand_over;
  int handed_over = 0;
  auto result = request_authorization_after_answer("t", "b", [&](std::function<void()> flow) {
    ++handed_over;
    at_hand_over = events();
    flow();
    return true;
  });

  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(handed_over, 1);
  EXPECT_EQ(at_hand_over, (std::vector<std::string>{"macos.authorization_requesting", "completed"}));
  auto all = events();
  ASSERT_GT(all.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3),
            (std::vector<std::string>{"macos.authorization_requesting", "completed",
                                      "macos.authorization_failed"}));
  EXPECT_EQ(all.back(), "macos.fallback_failed");
}

}  // namespace
}  // namespace notifications
