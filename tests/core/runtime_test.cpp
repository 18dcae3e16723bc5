// The task pools and the serial executor: shutdown lets work in flight finish and joins every
// thread, a stuck task cannot hold the exit forever, and serial work never overlaps or reorders.
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/gate.hpp"
#include "support/wait_until.hpp"

namespace core::runtime {
namespace {

using namespace std::chrono_literals;

using core::Gate;

TEST(TaskPool, shutdown_runs_what_is_queued_and_in_flight_then_joins_every_thread) {
  TaskPool pool(2, 2);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(pool.post([&] {
      gate.wait();
      ++done;
    }));
  // The gate opens once shutdown has begun (the pool then refuses work), with every task still
  // queued or waiting at the gate.
  std::thread opener([&] {
    halvon_test::wait_until([&] { return !pool.post([] {}); }, 30s);
    gate.open();
  });
  EXPECT_TRUE(pool.shutdown());
  opener.join();
  EXPECT_EQ(done.load(), 20);
  EXPECT_EQ(pool.thread_count(), 0);

  // Refused work never runs, and what it captured is released at once.
  auto held = std::make_shared<int>(1);
  EXPECT_FALSE(pool.post([held, &done] { ++done; }));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(done.load(), 20);
}

TEST(TaskPool, shutdown_with_a_limit_gives_up_on_a_stuck_task_instead_of_hanging) {
  auto pool = std::make_unique<TaskPool>(1, 4);
  Gate gate;
  std::atomic<bool> started{false}, finished{false};
  pool->post([&] {
    started = true;
    gate.wait();
    finished = true;
  });
  ASSERT_TRUE(halvon_test::wait_until([&] { return started.load(); }));
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool->shutdown(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_FALSE(finished);
  // Once the task ends, the pool still joins its thread.
  gate.open();
  pool.reset();
  EXPECT_TRUE(finished);
}

TEST(TaskPool, grows_while_every_thread_is_busy_up_to_its_bound) {
  TaskPool pool(1, 3);
  Gate gate;
  std::atomic<int> running{0};
  for (int i = 0; i < 5; ++i)
    pool.post([&] {
      ++running;
      gate.wait();
    });
  // The pool starts its threads as tasks are posted: after the last post there are all the
  // threads there will be, so a fourth task could only run on a fourth thread.
  EXPECT_EQ(pool.thread_count(), 3);
  // Not an ASSERT: the gate must open on every path, or a pool that broke its bound (or started too
  // few threads) would hang the test in its destructor instead of failing it.
  EXPECT_TRUE(halvon_test::wait_until([&] { return running >= 3; }));
  EXPECT_EQ(pool.thread_count(), 3);
  EXPECT_EQ(running.load(), 3);
  gate.open();
  EXPECT_TRUE(pool.shutdown());
  EXPECT_EQ(running.load(), 5);
}

TEST(TaskPool, tasks_posted_back_to_back_each_get_a_thread_while_the_pool_may_grow) {
  // The tasks of a round only finish once all of them run at the same time, so each must get a
  // thread of its own, even when it is posted while an idle thread has yet to take the one
  // posted before it. The bound only keeps a failure from hanging the test.
  constexpr int kTasks = 8;
  for (int round = 0; round < 50; ++round) {
    TaskPool pool(1, kTasks);
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> met{0};
    auto meet = [&] {
      std::unique_lock lock(mutex);
      ++arrived;
      cv.notify_all();
      if (cv.wait_for(lock, 30s, [&] { return arrived == kTasks; })) ++met;
    };
    for (int i = 0; i < kTasks; ++i) pool.post(meet);
    EXPECT_TRUE(pool.shutdown());
    ASSERT_EQ(met.load(), kTasks) << "round " << round << ": a task waited behind the others";
  }
}

TEST(SerialExecutor, runs_one_task_at_a_time_in_posting_order_from_many_threads) {
  TaskPool pool(4, 4);
  SerialExecutor serial(SerialExecutor::kUnbounded,
                        [&](std::function<void()> t) { return pool.post(std::move(t)); });
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> inside{0}, overlaps{0};
  constexpr int kPerPoster = 100;
  std::vector<std::thread> posters;
  // Each poster's own tasks must come out in its order; across posters, in the order they got in.
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i)
        serial.post([&, p, i] {
          if (inside.fetch_add(1) != 0) ++overlaps;
          {
            std::lock_guard lock(order_mutex);
            order.push_back(p * 1000 + i);
          }
          inside.fetch_sub(1);
        });
    });
  for (auto& t : posters) t.join();
  EXPECT_TRUE(pool.shutdown());
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(order.size(), 4u * kPerPoster);
  std::vector<int> last(4, -1);
  for (int v : order) {
    EXPECT_GT(v % 1000, last[v / 1000]) << "poster " << v / 1000 << " out of order";
    last[v / 1000] = v % 1000;
  }
}

TEST(SerialExecutor, a_full_backlog_pushes_out_the_oldest_waiting_task) {
  TaskPool pool(2, 2);
  SerialExecutor serial(2, [&](std::function<void()> t) { return pool.post(std::move(t)); });
  Gate gate;
  std::promise<void> first_started;
  std::mutex ran_mutex;
  std::vector<int> ran;
  serial.post([&] {
    first_started.set_value();
    gate.wait();
    std::lock_guard lock(ran_mutex);
    ran.push_back(0);
  });
  first_started.get_future().wait();
  for (int i = 1; i <= 9; ++i)
    serial.post([&, i] {
      std::lock_guard lock(ran_mutex);
      ran.push_back(i);
    });
  EXPECT_EQ(serial.dropped(), 7u);
  gate.open();
  EXPECT_TRUE(pool.shutdown());
  EXPECT_EQ(ran, (std::vector<int>{0, 8, 9}));
}

TEST(SerialExecutor, refuses_work_once_its_pool_has_shut_down) {
  TaskPool pool(1, 1);
  SerialExecutor serial(SerialExecutor::kUnbounded,
                        [&](std::function<void()> t) { return pool.post(std::move(t)); });
  ASSERT_TRUE(pool.shutdown());
  auto held = std::make_shared<int>(1);
  EXPECT_FALSE(serial.post([held] {}));
  EXPECT_EQ(held.use_count(), 1);
  // A later post tries again rather than waiting on a drain that never comes.
  EXPECT_FALSE(serial.post([] {}));
}

}  // namespace
}  // namespace core::runtime
