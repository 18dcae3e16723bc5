#include "line_queue.hpp"

namespace sidecar {

bool LineQueue::send(std::string text) {
  std::unique_lock lock(mutex_);
  not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  items_.push_back(std::move(text));
  not_empty_.notify_one();
  return true;
}

std::optional<std::string> LineQueue::receive() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return closed_ || !items_.empty() || senders_ == 0; });
  if (closed_ || items_.empty()) return std::nullopt;
  std::string text = std::move(items_.front());
  items_.pop_front();
  not_full_.notify_one();
  return text;
}

void LineQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  items_.clear();
  not_full_.notify_all();
  not_empty_.notify_all();
}

bool LineQueue::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void LineQueue::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void LineQueue::remove_sender() {
  std::lock_guard lock(mutex_);
  if (senders_ > 0 && --senders_ == 0) not_empty_.notify_all();
}

StdinSender::StdinSender(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {
  if (queue_) queue_->add_sender();
}
StdinSender::StdinSender(const StdinSender& other) : queue_(other.queue_) {
  if (queue_) queue_->add_sender();
}
StdinSender::StdinSender(StdinSender&& other) noexcept : queue_(std::move(other.queue_)) {}
StdinSender& StdinSender::operator=(StdinSender other) noexcept {
  std::swap(queue_, other.queue_);
  return *this;
}
StdinSender::~StdinSender() { reset(); }

void StdinSender::reset() {
  if (queue_) queue_->remove_sender();
  queue_.reset();
}

void ExitSignal::set() { set_ = true; }

}  // namespace sidecar
