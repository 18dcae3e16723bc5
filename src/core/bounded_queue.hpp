#pragma once
// A bounded, multi-producer queue of JSON texts. As the engine request queue, commands hold the
// sending side (through AppState) and the engine supervisor owns the receiving side; the engine
// host also uses it for each engine's stdin queue, which ends once its last sender is gone.
// Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace core {

inline constexpr std::size_t kEngineQueueCapacity = 64;

class EngineQueue {
 public:
  enum class End { WhenClosed, WhenClosedOrLastSenderGone };

  explicit EngineQueue(std::size_t capacity = kEngineQueueCapacity, End end = End::WhenClosed)
      : capacity_(capacity), end_(end) {}

  // Waits while the queue is full. Returns false when the receiver is gone, which commands
  // answer as "channel closed".
  bool send(std::string text);

  // Receiver side. Blocks until a text arrives; nullopt once the receiver was closed (or, for
  // End::WhenClosedOrLastSenderGone, once the queue is empty and no sender is left).
  std::optional<std::string> receive();
  // As receive(), but gives up after `timeout` (nullopt with is_closed() false means time-out).
  std::optional<std::string> receive_for(std::chrono::milliseconds timeout);
  // Puts a text back at the head, for a receiver that took it and could not deliver it yet.
  void push_front(std::string text);

  // Drops the receiving end: everything still queued is discarded and every later send fails.
  void close_receiver();
  bool is_closed() const;
  std::size_t size() const;

  // Sender counting, for End::WhenClosedOrLastSenderGone.
  void add_sender();
  void remove_sender();

 private:
  bool at_end_locked() const;

  const std::size_t capacity_;
  const End end_;
  std::size_t senders_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<std::string> items_;
  bool closed_ = false;
};

}  // namespace core
