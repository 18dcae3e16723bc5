#pragma once
// The engine request queue: a bounded, multi-producer queue of JSON request texts. Commands hold
// the sending side (through AppState); the engine supervisor owns the receiving side. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace app {

inline constexpr std::size_t kEngineQueueCapacity = 64;

class EngineQueue {
 public:
  explicit EngineQueue(std::size_t capacity = kEngineQueueCapacity) : capacity_(capacity) {}

  // Waits while the queue is full. Returns false when the receiver is gone, which commands
  // answer as "channel closed".
  bool send(std::string text);

  // Receiver side. Blocks until a text arrives; nullopt once the receiver was closed.
  std::optional<std::string> receive();
  // As receive(), but gives up after `timeout` (nullopt with is_closed() false means time-out).
  std::optional<std::string> receive_for(std::chrono::milliseconds timeout);
  // Puts a text back at the head, for a receiver that took it and could not deliver it yet.
  void push_front(std::string text);

  // Drops the receiving end: everything still queued is discarded and every later send fails.
  void close_receiver();
  bool is_closed() const;
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<std::string> items_;
  bool closed_ = false;
};

}  // namespace app
