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

bool EngineQueue::at_end_locked() const {
  return closed_ || (end_ == End::WhenClosedOrLastSenderGone && senders_ == 0 && items_.empty());
}

std::optional<std::string> EngineQueue::receive() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return at_end_locked() || !items_.empty(); });
  if (closed_ || items_.empty()) return std::nullopt;
  std::string text = std::move(items_.front());
  items_.pop_front();
  not_full_.notify_one();
  return text;
}

std::optional<std::string> EngineQueue::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!not_empty_.wait_for(lock, timeout, [&] { return at_end_locked() || !items_.empty(); }))
    return std::nullopt;
  if (closed_ || items_.empty()) return std::nullopt;
  std::string text = std::move(items_.front());
  items_.pop_front();
  not_full_.notify_one();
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
