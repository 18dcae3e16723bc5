#pragma once
// The per-engine stdin queue (bounded, 32 texts, many senders, one writer) and the engine exit
// signal. Thread-safe.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "core/bounded_queue.hpp"

namespace sidecar {

inline constexpr std::size_t kStdinQueueCapacity = 32;

// Ends for the writer once it is closed or its last StdinSender is gone.
using LineQueue = core::EngineQueue;

inline std::shared_ptr<LineQueue> make_stdin_queue() {
  return std::make_shared<LineQueue>(kStdinQueueCapacity, LineQueue::End::WhenClosedOrLastSenderGone);
}

// A sending end. Copies count as further senders; the queue ends for the writer when the last one
// is gone.
class StdinSender {
 public:
  StdinSender() = default;
  explicit StdinSender(std::shared_ptr<LineQueue> queue);
  StdinSender(const StdinSender& other);
  StdinSender(StdinSender&& other) noexcept;
  StdinSender& operator=(StdinSender other) noexcept;
  ~StdinSender();

  bool send(std::string text) const { return queue_ && queue_->send(std::move(text)); }
  // As send(), but gives up at `deadline` (TimedOut), so a caller can look at other things
  // while an engine does not read.
  LineQueue::SendOutcome send_until(std::string text, LineQueue::Clock::time_point deadline) const {
    return queue_ ? queue_->send_until(std::move(text), deadline) : LineQueue::SendOutcome::Closed;
  }
  explicit operator bool() const { return queue_ != nullptr; }
  void reset();

 private:
  std::shared_ptr<LineQueue> queue_;
};

// Set once by whichever stream reader sees its stream end first; watched by the supervisor.
class ExitSignal {
 public:
  void set();
  bool is_set() const { return set_.load(); }

 private:
  std::atomic<bool> set_{false};
};

}  // namespace sidecar
