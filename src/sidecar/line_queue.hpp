#pragma once
// The per-engine stdin queue (bounded, 32 texts, many senders, one writer) and the engine exit
// signal. Thread-safe.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sidecar {

inline constexpr std::size_t kStdinQueueCapacity = 32;

class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits while full. False once the receiver has closed the queue (the text is dropped).
  bool send(std::string text);
  // Waits for a text. Nothing once every sender is gone and the queue is empty, or after close().
  std::optional<std::string> receive();
  // Receiver side: every later send fails and waiting senders wake up.
  void close();
  bool is_closed() const;

  void add_sender();
  void remove_sender();

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<std::string> items_;
  std::size_t senders_ = 0;
  bool closed_ = false;
};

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
