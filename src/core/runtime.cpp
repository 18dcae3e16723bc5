#include "core/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace core::runtime {
namespace {

// Upper bound of the task pool; reached only if hundreds of commands wait on the engine at once.
constexpr int kMaxTaskThreads = 256;
constexpr int kBlockingThreads = 4;

// A pool that starts another thread whenever a task arrives and no thread is idle.
class ElasticPool {
 public:
  ElasticPool(int min_threads, int max_threads) : max_threads_(max_threads) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < min_threads; ++i) start_thread_locked();
  }
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ == 0 && threads_ < max_threads_) start_thread_locked();
    cv_.notify_one();
  }

 private:
  void start_thread_locked() {
    ++threads_;
    std::thread([this] { run(); }).detach();
  }
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return !tasks_.empty(); });
      --idle_;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const int max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int threads_ = 0;
  int idle_ = 0;
};

struct Runtime {
  ElasticPool tasks{4, kMaxTaskThreads};
  // Blocking work runs in arrival order on a fixed pool; ordering across actions is the caller's.
  ElasticPool blocking{kBlockingThreads, kBlockingThreads};
};

std::once_flag g_once;
Runtime* g_runtime = nullptr;

Runtime& rt() {
  // Never destroyed: detached workers may still touch it while static destructors run.
  std::call_once(g_once, [] { g_runtime = new Runtime(); });
  return *g_runtime;
}

}  // namespace

void spawn(std::function<void()> task) { rt().tasks.post(std::move(task)); }

void spawn_blocking(std::function<void()> task) { rt().blocking.post(std::move(task)); }

}  // namespace core::runtime
