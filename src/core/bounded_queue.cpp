#include "core/bounded_queue.hpp"

namespace core {

bool EngineQueue::send(std::string text) {
  std::unique_lock lock(mutex_);
  not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  items_.push_back(std::move(text));
  not_empty_.notify_one();
  return true;
}

EngineQueue::SendOutcome EngineQueue::send_until(std::string text, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!not_full_.wait_until(lock, deadline, [&] { return closed_ || items_.size() < capacity_; }))
    return SendOutcome::TimedOut;
  if (closed_) return SendOutcome::Closed;
  items_.push_back(std::move(text));
  not_empty_.notify_one();
  return SendOutcome::Sent;
}

uint64_t EngineQueue::take_turn() {
  std::lock_guard lock(mutex_);
  return issued_turns_++;
}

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

EngineQueue::SendOutcome EngineQueue::send_in_turn(uint64_t turn, std::string text, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  bool ready = not_full_.wait_until(lock, deadline, [&] {
    return closed_ || (next_turn_ == turn && items_.size() < capacity_);
  });
  if (!ready || closed_) {
    finish_turn_locked(turn);
    return ready ? SendOutcome::Closed : SendOutcome::TimedOut;
  }
  items_.push_back(std::move(text));
  not_empty_.notify_one();
  finish_turn_locked(turn);
  return SendOutcome::Sent;
}

bool EngineQueue::at_end_locked() const {
  return closed_ || (end_ == End::WhenClosedOrLastSenderGone && senders_ == 0 && items_.empty());
}

std::optional<std::string> EngineQueue::receive() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return at_end_locked() || !items_.empty(); });
  if (closed_ || items_.empty()) return std::nullopt;
  std::string text = std::move(items_.front());
  items_.pop_front();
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
  not_full_.notify_all();
  return text;
}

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
  if (senders_ > 0 && --senders_ == 0) not_empty_.notify_all();
}

std::size_t EngineQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace core
