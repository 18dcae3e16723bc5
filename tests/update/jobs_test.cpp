#include "update/jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

namespace update {
namespace {

TEST(UpdateJobs, stop_all_wakes_waiting_jobs_and_joins_them) {
  JobSet set;
  std::latch started(2);
  std::atomic<int> waited_out{0}, ended{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(set.start([&](std::stop_token stop) {
      EXPECT_TRUE(current_update_job_token().stop_possible());
      started.count_down();
      // An hour: only the stop request can end this wait within the test's time.
      if (wait_unless_stopped(stop, std::chrono::hours(1))) ++waited_out;
      ++ended;
    }));
  }
  started.wait();
  set.stop_all();
  EXPECT_EQ(ended.load(), 2);  // joined, not left running
  EXPECT_EQ(waited_out.load(), 0);
  EXPECT_FALSE(set.start([](std::stop_token) {}));  // a stopped set starts nothing
}

TEST(UpdateJobs, a_wait_without_a_stop_runs_its_course) {
  std::stop_source source;
  EXPECT_TRUE(wait_unless_stopped(source.get_token(), std::chrono::milliseconds(0)));
  source.request_stop();
  EXPECT_FALSE(wait_unless_stopped(source.get_token(), std::chrono::hours(1)));
  EXPECT_FALSE(current_update_job_token().stop_possible());  // not on a job's thread
}

}  // namespace
}  // namespace update
