#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "logging/temp_home.hpp"
#include "update/jobs.hpp"
#include "update/update.hpp"

namespace update {
namespace {

using StopLog = logging::testing::TempHome;

// The module's job set is process-wide and refuses new jobs once stopped: this binary holds this
// one test only.
TEST_F(StopLog, a_job_still_running_after_the_stop_bound_leaves_a_warning) {
  // The job outlives this test body (it is joined when the process exits), so it owns the latches.
  auto started = std::make_shared<std::latch>(1);
  auto release = std::make_shared<std::latch>(1);
  ASSERT_TRUE(start_update_job([started, release](std::stop_token) {
    started->count_down();
    release->wait();  // deaf to the stop request
  }));
  started->wait();
  EXPECT_FALSE(stop_background_work(std::chrono::milliseconds(0)));
  release->count_down();

  std::vector<nlohmann::json> warnings;
  for (const auto& file : std::filesystem::directory_iterator(log_dir())) {
    std::istringstream lines(read_file(file.path()));
    for (std::string line; std::getline(lines, line);) {
      auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_object() && record.value("event", "") == "update.stop_timeout")
        warnings.push_back(record);
    }
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "warn");
  EXPECT_EQ(warnings[0]["component"], "updater");
  EXPECT_EQ(warnings[0]["message"],
            "An update job was still running 0 ms after it was asked to stop; it ends with the app");
}

}  // namespace
}  // namespace update
