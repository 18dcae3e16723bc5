#pragma once
// Owned threads for long waits: a set of std::jthreads stopped and joined together, and a
// descriptor that lets a thread blocked in poll() notice its stop request.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace core {

// Threads started for one owner. Threads that have finished are joined whenever another one
// starts, so a long-lived set does not grow. Thread-safe.
class ThreadSet {
 public:
  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  // Stops and joins every thread.
  ~ThreadSet();

  // Runs `body` on a new thread. Once stop() has begun, the body still runs (it owns what it was
  // given and must release it) but finds its stop already requested.
  void start(std::function<void(std::stop_token)> body);
  // Requests a stop from every thread and joins them all.
  void stop();
  // How many threads have not finished yet.
  std::size_t running() const;

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> threads_;
  bool stopping_ = false;
};

// An eventfd that becomes readable once `token` is stopped. Poll it beside the descriptor a
// thread waits on.
class StopFd {
 public:
  explicit StopFd(const std::stop_token& token);
  StopFd(const StopFd&) = delete;
  StopFd& operator=(const StopFd&) = delete;
  ~StopFd();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT) or the stop fd fires. True when the
// descriptor is ready (or in error, which the following read or write reports); false on stop.
bool wait_ready(int fd, short events, const StopFd& stop);

}  // namespace core
