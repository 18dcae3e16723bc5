/*
 * Runs the updater's background work on owned threads and joins them at exit. The free functions
 * forward to one process-wide JobSet. start() gives each thread a stop token, also kept in a
 * thread-local so that code deep inside a job can ask for it. A thread marks itself done under the
 * set's lock, and later calls of start() or stop_all() join the done ones.
 */
#include "update/jobs.hpp"

#include <algorithm>
#include <condition_variable>
#include <system_error>

namespace update {
namespace {

thread_local std::stop_token t_token;

JobSet& jobs() {
  static JobSet j;
  return j;
}

}  // namespace

bool JobSet::start(std::function<void(std::stop_token)> work) {
  std::list<Job> finished;  // joined after the lock is released
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  // Threads that already ended are joined here, so the list stays short.
  for (auto it = running_.begin(); it != running_.end();) {
    // splice() moves the node into the other list, so the successor must be taken first.
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), running_, it);
    it = next;
  }
  Job job;
  auto done = job.done;
  try {
    // An exception leaving `work` would end the program, so a job must handle its own.
    job.thread = std::jthread([this, work = std::move(work), done](const std::stop_token& stop) {
      t_token = stop;
      work(stop);
      // Set under the lock: otherwise stop_all() could read false, miss the notification and sleep
      // on.
      std::lock_guard ended(mutex_);
      done->store(true);
      ended_.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  running_.push_back(std::move(job));
  return true;
}

bool JobSet::stop_all(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  for (auto& job : running_) job.thread.request_stop();
  auto all_done = [&] {
    return std::ranges::all_of(running_, [](const Job& job) { return job.done->load(); });
  };
  if (limit)
    ended_.wait_for(lock, *limit, all_done);
  else
    ended_.wait(lock, all_done);
  std::list<Job> finished;
  for (auto it = running_.begin(); it != running_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), running_, it);
    it = next;
  }
  bool all_joined = running_.empty();
  lock.unlock();
  finished.clear();  // each jthread joins as it goes; each has finished its work already
  return all_joined;
}

bool start_update_job(std::function<void(std::stop_token)> work) { return jobs().start(std::move(work)); }

bool stop_update_jobs(std::chrono::milliseconds limit) { return jobs().stop_all(limit); }

std::stop_token current_update_job_token() { return t_token; }

bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds delay) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is never true, so only the time limit or a stop ends the wait, not a spurious
  // wake-up.
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace update
