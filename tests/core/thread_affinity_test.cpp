/*
 * Marks the test's own thread as the main one, then checks that a second thread is not taken for
 * it and, without NDEBUG, that the assertion ends the process there.
 */
#include "core/thread_affinity.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace core {
namespace {

TEST(ThreadAffinity, only_the_marked_thread_is_the_main_thread) {
  mark_main_thread();
  EXPECT_TRUE(on_main_thread());
  // Starts as the wrong answer, so a thread that never wrote it would fail the test.
  bool elsewhere = true;
  std::thread([&] { elsewhere = on_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
  assert_main_thread();  // on the main thread: nothing happens
}

#ifndef NDEBUG
TEST(ThreadAffinityDeathTest, a_main_thread_function_called_elsewhere_stops_a_debug_build) {
  mark_main_thread();
  EXPECT_DEATH(std::thread([] { assert_main_thread(); }).join(), "must run on the main thread");
}
#endif

}  // namespace
}  // namespace core
