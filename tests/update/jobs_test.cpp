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
  // Both end as soon as they are asked to, and are joined, not left running.
  EXPECT_TRUE(set.stop_all(std::chrono::hours(1)));
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(waited_out.load(), 0);
  EXPECT_FALSE(set.start([](std::stop_token) {}));  // a stopped set starts nothing
}

TEST(UpdateJobs, a_job_deaf_to_the_stop_is_left_running_after_the_limit_and_joined_later) {
  JobSet set;
  std::latch started(1), release(1);
  std::atomic<bool> ended{false};
  ASSERT_TRUE(set.start([&](std::stop_token) {
    started.count_down();
    release.wait();  // ignores the stop request
    ended = true;
  }));
  started.wait();
  EXPECT_FALSE(set.stop_all(std::chrono::milliseconds(0)));
  EXPECT_FALSE(ended.load());
  EXPECT_FALSE(set.start([](std::stop_token) {}));
  release.count_down();
  EXPECT_TRUE(set.stop_all());  // the job left behind is still owned, and joined here
  EXPECT_TRUE(ended.load());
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
