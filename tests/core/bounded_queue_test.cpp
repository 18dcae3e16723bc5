#include "core/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace core {
namespace {

using namespace std::chrono_literals;

TEST(EngineQueue, the_65th_send_waits_until_a_place_is_free) {
  EngineQueue q(64);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(q.send(std::to_string(i)));
  auto blocked = std::async(std::launch::async, [&] { return q.send("64"); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(q.receive(), "0");
  ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(q.receive(), std::to_string(i));
}

TEST(EngineQueue, closing_the_receiver_fails_waiting_and_later_senders) {
  EngineQueue q(1);
  ASSERT_TRUE(q.send("a"));
  auto blocked = std::async(std::launch::async, [&] { return q.send("b"); });
  std::this_thread::sleep_for(20ms);
  q.close_receiver();
  ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(q.send("c"));
  EXPECT_EQ(q.receive(), std::nullopt);
}

TEST(EngineQueue, receive_for_times_out_without_closing) {
  EngineQueue q;
  EXPECT_EQ(q.receive_for(10ms), std::nullopt);
  EXPECT_FALSE(q.is_closed());
  q.push_front("first");
  EXPECT_EQ(q.receive_for(10ms), "first");
}

}  // namespace
}  // namespace core

namespace core {
namespace {

TEST(EngineQueue, a_queue_that_ends_with_its_senders_drains_then_ends) {
  EngineQueue q(4, EngineQueue::End::WhenClosedOrLastSenderGone);
  q.add_sender();
  ASSERT_TRUE(q.send("a"));
  auto waiting = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    while (auto text = q.receive()) got.push_back(*text);
    return got;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(q.send("b"));
  q.remove_sender();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace core
