/*
 * Exercises a text queue with a limited number of places from both ends, with std::async tasks
 * playing the sender or receiver that has to block. A short wait_for that ends in timeout shows
 * that the task is still held, and a longer one bounds how long its release may take. The first
 * tests cover capacity, closing and timed receives; the later ones cover sender counting, numbered
 * turns and the stall limit.
 */
#include "core/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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
  // Taking "0" freed one place, so 64 texts are left: "1" to "63" from the loop, then "64" from
  // the blocked sender, which must come last.
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(q.receive(), std::to_string(i));
}

TEST(EngineQueue, closing_the_receiver_fails_waiting_and_later_senders) {
  EngineQueue q(1);
  ASSERT_TRUE(q.send("a"));
  auto blocked = std::async(std::launch::async, [&] { return q.send("b"); });
  EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout);  // the queue is full
  q.close_receiver();
  ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(q.send("c"));
  // "a" was queued before the close, yet it is not handed out: closing the receiver drops what is
  // still waiting.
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
  // This one registered sender keeps receive blocking after "a" is taken. Removing it lets the
  // loop end, but not before "b" is drained.
  q.add_sender();
  ASSERT_TRUE(q.send("a"));
  auto waiting = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    while (auto text = q.receive()) got.push_back(*text);
    return got;
  });
  // A sender is left, so the emptied queue has not ended.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  ASSERT_TRUE(q.send("b"));
  q.remove_sender();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), (std::vector<std::string>{"a", "b"}));
}

TEST(EngineQueue, turns_enter_in_turn_order_and_skipped_or_failed_turns_hold_nobody_up) {
  EngineQueue q(16);
  auto t0 = q.take_turn(), t1 = q.take_turn(), t2 = q.take_turn(), t3 = q.take_turn();
  auto soon = [] { return EngineQueue::Clock::now() + 2s; };
  // Turn 3 starts before turn 1 on purpose. The 16 places cannot fill up here, so what holds these
  // senders back is their turn.
  auto third = std::async(std::launch::async, [&] { return q.send_in_turn(t3, "3", soon()); });
  auto first = std::async(std::launch::async, [&] { return q.send_in_turn(t1, "1", soon()); });
  EXPECT_EQ(first.wait_for(30ms), std::future_status::timeout);  // waits for turn 0
  // Without the skip, turn 3 would wait for turn 2 until its own deadline.
  q.skip_turn(t2);
  EXPECT_EQ(q.send_in_turn(t0, "0", soon()), EngineQueue::SendOutcome::Sent);
  EXPECT_EQ(first.get(), EngineQueue::SendOutcome::Sent);
  EXPECT_EQ(third.get(), EngineQueue::SendOutcome::Sent);
  EXPECT_EQ(q.receive(), "0");
  EXPECT_EQ(q.receive(), "1");
  EXPECT_EQ(q.receive(), "3");
}

TEST(EngineQueue, a_full_queue_that_nobody_empties_fails_waiting_and_later_senders_after_the_stall_limit) {
  EngineQueue q(2);
  q.set_stall_limit(100ms);
  ASSERT_TRUE(q.send("a"));
  ASSERT_TRUE(q.send("b"));
  // The deadline lies far beyond the 100 ms stall limit, so an answer within 2 s shows that the
  // limit ended the wait.
  auto far = EngineQueue::Clock::now() + 10s;
  auto began = EngineQueue::Clock::now();
  EXPECT_EQ(q.send_until("c", far), EngineQueue::SendOutcome::TimedOut);
  EXPECT_LT(EngineQueue::Clock::now() - began, 2s);
  // Still stalled: the next sender does not wait at all.
  auto again = EngineQueue::Clock::now();
  EXPECT_EQ(q.send_in_turn(q.take_turn(), "d", far), EngineQueue::SendOutcome::TimedOut);
  EXPECT_LT(EngineQueue::Clock::now() - again, 50ms);
  // Taking a text is progress: senders wait again and get in.
  EXPECT_EQ(q.receive(), "a");
  EXPECT_EQ(q.send_until("e", far), EngineQueue::SendOutcome::Sent);
  // "b" and "e" fill both places again, and this 20 ms deadline comes before the stall limit.
  EXPECT_EQ(q.send_until("f", EngineQueue::Clock::now() + 20ms), EngineQueue::SendOutcome::TimedOut);
  q.close_receiver();
  EXPECT_EQ(q.send_until("g", far), EngineQueue::SendOutcome::Closed);
}

}  // namespace
}  // namespace core
