/*
 * Passes texts from many senders to a receiver through a deque guarded by one mutex. Senders wait
 * on `not_full_`, which also announces that a turn has come, and receivers wait on `not_empty_`.
 * Helpers ending in `_locked` expect the caller to hold the mutex. Once closed, the queue stays
 * closed, and waiters on both sides are woken to see it.
 */
#include "core/bounded_queue.hpp"

#include <algorithm>

namespace core {

// Heeds neither the stall limit nor the turns, so it can wait as long as the queue stays full and
// open.
bool EngineQueue::send(std::string text) {
  std::unique_lock lock(mutex_);
  not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  items_.push_back(std::move(text));
  note_added_locked();
  not_empty_.notify_one();
  return true;
}

void EngineQueue::set_stall_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  stall_limit_ = limit;
}

void EngineQueue::note_taken_locked() { progress_at_ = Clock::now(); }

// Restarts the stall clock only when this text takes the last place. Otherwise a queue that sat
// idle for an hour and then filled up would count as stalled at once.
void EngineQueue::note_added_locked() {
  if (items_.size() == capacity_) progress_at_ = Clock::now();
}

bool EngineQueue::wait_for_room_locked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                       const std::function<bool()>& can_go) {
  for (;;) {
    // Checked before the time, so a sender that can go succeeds even when its deadline has passed.
    if (can_go()) return true;
    auto now = Clock::now();
    bool full = items_.size() >= capacity_;
    // Adding the largest duration to a time point would overflow, so "no limit" is handled apart.
    auto stalled_at =
        stall_limit_ == Clock::duration::max() ? Clock::time_point::max() : progress_at_ + stall_limit_;
    if (now >= deadline || (full && now >= stalled_at)) return false;
    // A sender waiting only for its turn, with room in the queue, is bound by the deadline alone.
    // Each wake-up works out the stall time again, since a take moves it.
    not_full_.wait_until(lock, full ? std::min(deadline, stalled_at) : deadline);
  }
}

EngineQueue::SendOutcome EngineQueue::send_until(std::string text, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!wait_for_room_locked(lock, deadline, [&] { return closed_ || items_.size() < capacity_; }))
    return SendOutcome::TimedOut;
  if (closed_) return SendOutcome::Closed;
  items_.push_back(std::move(text));
  note_added_locked();
  not_empty_.notify_one();
  return SendOutcome::Sent;
}

uint64_t EngineQueue::take_turn() {
  std::lock_guard lock(mutex_);
  return issued_turns_++;
}

// With `next_turn_` at 3, finishing 5 only records it; finishing 3 moves on to 4, and finishing 4
// then passes the recorded 5 and stops at 6.
void EngineQueue::finish_turn_locked(uint64_t turn) {
  if (turn < next_turn_) return;
  if (turn != next_turn_) {
    finished_ahead_.insert(turn);
    return;
  }
  ++next_turn_;
  while (!finished_ahead_.empty() && *finished_ahead_.begin() == next_turn_) {
    finished_ahead_.erase(finished_ahead_.begin());
    ++next_turn_;
  }
  // Waiters of several turns share the condition, so all of them look again.
  not_full_.notify_all();
}

void EngineQueue::skip_turn(uint64_t turn) {
  std::lock_guard lock(mutex_);
  finish_turn_locked(turn);
}

EngineQueue::SendOutcome EngineQueue::send_in_turn(uint64_t turn, std::string text,
                                                   Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  bool ready = wait_for_room_locked(
      lock, deadline, [&] { return closed_ || (next_turn_ == turn && items_.size() < capacity_); });
  // A turn that fails is still finished, or every later turn would wait for it.
  if (!ready || closed_) {
    finish_turn_locked(turn);
    return ready ? SendOutcome::Closed : SendOutcome::TimedOut;
  }
  items_.push_back(std::move(text));
  note_added_locked();
  not_empty_.notify_one();
  finish_turn_locked(turn);
  return SendOutcome::Sent;
}

bool EngineQueue::at_end_locked() const {
  // `senders_` starts at zero, so with this end rule a sender must be added before the first
  // receive, or the empty queue already counts as ended. Texts left by the last sender are still
  // delivered.
  return closed_ || (end_ == End::WhenClosedOrLastSenderGone && senders_ == 0 && items_.empty());
}

std::optional<std::string> EngineQueue::receive() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return at_end_locked() || !items_.empty(); });
  if (closed_ || items_.empty()) return std::nullopt;
  std::string text = std::move(items_.front());
  items_.pop_front();
  note_taken_locked();
  // Waking a single waiter could pick one whose turn has not come, leaving the free place unused.
  not_full_.notify_all();
  return text;
}

std::optional<std::string> EngineQueue::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!not_empty_.wait_for(lock, timeout, [&] { return at_end_locked() || !items_.empty(); }))
    return std::nullopt;
  if (closed_ || items_.empty()) return std::nullopt;
  std::string text = std::move(items_.front());
  items_.pop_front();
  note_taken_locked();
  not_full_.notify_all();
  return text;
}

// Ignores the capacity so that the receiver never waits on itself: a full queue of 64 grows to 65,
// and senders wait until two texts are taken.
void EngineQueue::push_front(std::string text) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  items_.push_front(std::move(text));
  not_empty_.notify_one();
}

void EngineQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  items_.clear();
  not_full_.notify_all();
  not_empty_.notify_all();
}

bool EngineQueue::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EngineQueue::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void EngineQueue::remove_sender() {
  std::lock_guard lock(mutex_);
  // The check keeps the unsigned count from wrapping below zero on a surplus call.
  if (senders_ > 0 && --senders_ == 0) not_empty_.notify_all();
}

std::size_t EngineQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace core
