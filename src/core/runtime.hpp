#pragma once
// The async runtime: where work that must not run on the caller's thread goes.
//
// Two kinds of work, kept apart so that neither can starve the other:
//  - tasks (`spawn`): command bodies and other work that may wait (for room in the engine queue,
//    for a reply slot). They run on an elastic pool that grows while every thread is busy.
//  - blocking work (`spawn_blocking`): desktop actions and slow system calls, on a small fixed pool.
//    Work that must not overlap (computer-use actions, click indicators) goes through a
//    SerialExecutor, which runs its tasks one at a time on that pool.
// The engine host runs its supervisor and stream readers on threads of its own.
//
// Every thread here is a std::jthread owned by its pool. At exit the program calls shutdown(),
// which lets queued and running work finish and joins the threads, so none of them is still
// running while static objects are destroyed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace core::runtime {

// A pool that starts another thread whenever a task arrives and the queue holds more tasks than
// there are idle threads to take them, up to `max_threads`; its threads then stay for the life of
// the pool. Thread-safe.
class TaskPool {
 public:
  TaskPool(int min_threads, int max_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Shuts down without a time limit.
  ~TaskPool();

  // Queues `task`. Once shutdown has begun the task is refused: false, and it is destroyed
  // without running.
  bool post(std::function<void()> task);

  // Takes no more tasks, lets the queued and running ones finish, and joins every thread. With a
  // limit, gives up waiting when it passes and answers false: the threads still busy then finish
  // on their own, and the pool must outlive them.
  bool shutdown(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  int thread_count() const;

 private:
  void start_thread_locked();
  void run(const std::stop_token& stop);

  const int max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable_any work_;
  std::condition_variable exited_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::jthread> threads_;
  int idle_ = 0;  // threads not running a task, those still starting included
  int running_threads_ = 0;
  bool stopping_ = false;
};

// Runs tasks one at a time, in the order they were posted, on a pool (the blocking pool unless
// told otherwise); each task starts only once the one before it has returned. With a backlog, at
// most that many tasks wait and a new one pushes out the oldest waiting one. Thread-safe; the
// executor may be destroyed while its tasks still run.
class SerialExecutor {
 public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  using Submit = std::function<bool(std::function<void()>)>;

  explicit SerialExecutor(std::size_t backlog = kUnbounded, Submit submit = {});

  // False when the task was not taken because the runtime has shut down.
  bool post(std::function<void()> task);
  // How many waiting tasks were pushed out by newer ones so far.
  std::size_t dropped() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `task` on the task pool. Callable from any thread; never blocks. False (and the task is
// destroyed without running) once shutdown() has begun.
bool spawn(std::function<void()> task);

// Runs `task` on the blocking pool. As spawn().
bool spawn_blocking(std::function<void()> task);

// Stops both pools as TaskPool::shutdown does, waiting at most `limit` in all, then stops the
// child-process reaper. Called once, at exit.
bool shutdown(std::chrono::milliseconds limit);

}  // namespace core::runtime
