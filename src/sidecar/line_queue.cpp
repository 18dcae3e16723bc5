/*
 * Ties the queue's sender count to the lifetime of the handles: each handle that holds a queue
 * stands for one sender, and the queue can end for its writer when the last lets go.
 */
#include "line_queue.hpp"

namespace sidecar {

StdinSender::StdinSender(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {
  if (queue_) queue_->add_sender();
}
StdinSender::StdinSender(const StdinSender& other) : queue_(other.queue_) {
  if (queue_) queue_->add_sender();
}
// Takes over the other handle's place in the count, so nothing is added; the emptied handle
// removes nothing when it is destroyed.
StdinSender::StdinSender(StdinSender&& other) noexcept : queue_(std::move(other.queue_)) {}
// `other` is already a counted copy or a moved handle. After the swap it carries the old queue
// away, and its destructor gives up that sender.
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
