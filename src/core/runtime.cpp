#include "core/runtime.hpp"

#include <cstdio>

#include "core/guarded.hpp"
#include "core/process.hpp"

namespace core::runtime {

TaskPool::TaskPool(int min_threads, int max_threads) : max_threads_(max_threads) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < min_threads; ++i) start_thread_locked();
}

TaskPool::~TaskPool() { shutdown(); }

bool TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      tasks_.push_back(std::move(task));
      // Idle threads may not have taken the tasks posted just before this one yet: a thread is
      // added while the queue holds more tasks than there are threads to take them.
      if (tasks_.size() > static_cast<std::size_t>(idle_) && static_cast<int>(threads_.size()) < max_threads_)
        start_thread_locked();
      work_.notify_one();
      return true;
    }
  }
  // Refused: destroyed here, outside the lock, since its captures may do work when they go.
  task = nullptr;
  return false;
}

void TaskPool::start_thread_locked() {
  ++running_threads_;
  ++idle_;  // from its start: it takes a task as soon as it runs
  threads_.emplace_back([this](const std::stop_token& stop) { run(stop); });
}

void TaskPool::run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Once a stop is requested this no longer waits: what is queued still runs, then the thread ends.
    work_.wait(lock, stop, [&] { return !tasks_.empty(); });
    if (tasks_.empty()) break;
    --idle_;
    {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      // A task that throws must not take the whole program with it.
      guarded("a background task", task);
    }  // the task's captures go before the lock is taken again
    lock.lock();
    ++idle_;
  }
  --idle_;
  --running_threads_;
  exited_.notify_all();
}

bool TaskPool::shutdown(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (auto& t : threads_) t.request_stop();
  auto all_ended = [&] { return running_threads_ == 0; };
  if (limit) {
    if (!exited_.wait_for(lock, *limit, all_ended)) return false;
  } else {
    exited_.wait(lock, all_ended);
  }
  std::vector<std::jthread> ended = std::move(threads_);
  threads_.clear();
  lock.unlock();
  for (auto& t : ended) t.join();  // each has left run() already
  return true;
}

int TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(threads_.size());
}

struct SerialExecutor::State {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool draining = false;  // a drain job is on the pool or about to be
  std::size_t backlog = kUnbounded;
  std::size_t dropped = 0;
  Submit submit;

  // Runs on the pool: works through the queue until it is empty, so tasks never overlap.
  static void drain(const std::shared_ptr<State>& self) {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(self->mutex);
        if (self->queue.empty()) {
          self->draining = false;
          return;
        }
        task = std::move(self->queue.front());
        self->queue.pop_front();
      }
      task();
    }
  }
};

SerialExecutor::SerialExecutor(std::size_t backlog, Submit submit) : state_(std::make_shared<State>()) {
  state_->backlog = backlog == 0 ? 1 : backlog;
  state_->submit = submit ? std::move(submit) : Submit(spawn_blocking);
}

bool SerialExecutor::post(std::function<void()> task) {
  std::function<void()> pushed_out;
  bool start_drain = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.size() >= state_->backlog) {
      pushed_out = std::move(state_->queue.front());
      state_->queue.pop_front();
      ++state_->dropped;
    }
    state_->queue.push_back(std::move(task));
    if (!state_->draining) start_drain = state_->draining = true;
  }
  pushed_out = nullptr;
  if (!start_drain) return true;
  if (state_->submit([state = state_] { State::drain(state); })) return true;
  // The pool has shut down: nothing will run what is queued.
  std::deque<std::function<void()>> abandoned;
  {
    std::lock_guard lock(state_->mutex);
    abandoned.swap(state_->queue);
    state_->draining = false;
  }
  return false;
}

std::size_t SerialExecutor::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

namespace {

// Upper bound of the task pool; reached only if hundreds of commands wait on the engine at once.
constexpr int kMinTaskThreads = 4;
constexpr int kMaxTaskThreads = 256;
constexpr int kBlockingThreads = 4;

struct Runtime {
  TaskPool tasks{kMinTaskThreads, kMaxTaskThreads};
  TaskPool blocking{kBlockingThreads, kBlockingThreads};
};

std::mutex g_mutex;
std::shared_ptr<Runtime> g_runtime;
bool g_shut_down = false;

std::shared_ptr<Runtime> current() {
  std::lock_guard lock(g_mutex);
  if (!g_runtime && !g_shut_down) g_runtime = std::make_shared<Runtime>();
  return g_runtime;
}

}  // namespace

bool spawn(std::function<void()> task) {
  auto rt = current();
  return rt && rt->tasks.post(std::move(task));
}

bool spawn_blocking(std::function<void()> task) {
  auto rt = current();
  return rt && rt->blocking.post(std::move(task));
}

bool shutdown(std::chrono::milliseconds limit) {
  std::shared_ptr<Runtime> rt;
  {
    std::lock_guard lock(g_mutex);
    if (!g_shut_down) rt = g_runtime;
  }
  // A converter or other limited run still going would hold its task until its time limit.
  kill_limited_runs();
  bool joined = true;
  if (rt) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
      return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        deadline - std::chrono::steady_clock::now()));
    };
    // Commands still running may hand work to the blocking pool, so that one stops last.
    joined = rt->tasks.shutdown(left());
    joined = rt->blocking.shutdown(left()) && joined;
  }
  {
    std::lock_guard lock(g_mutex);
    g_shut_down = true;
    // Threads still busy keep using their pool, so then it stays in place for them.
    if (!joined) new std::shared_ptr<Runtime>(g_runtime);
    g_runtime.reset();
  }
  stop_reaping();
  return joined;
}

}  // namespace core::runtime
