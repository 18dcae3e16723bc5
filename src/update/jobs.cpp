#include "update/jobs.hpp"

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
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), running_, it);
    it = next;
  }
  Job job;
  auto done = job.done;
  try {
    job.thread = std::jthread([work = std::move(work), done](std::stop_token stop) {
      t_token = stop;
      work(stop);
      done->store(true);
    });
  } catch (const std::system_error&) {
    return false;
  }
  running_.push_back(std::move(job));
  return true;
}

void JobSet::stop_all() {
  std::list<Job> all;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    all.swap(running_);
  }
  for (auto& job : all) job.thread.request_stop();
  all.clear();  // each jthread joins as it goes
}

bool start_update_job(std::function<void(std::stop_token)> work) { return jobs().start(std::move(work)); }

void stop_update_jobs() { jobs().stop_all(); }

std::stop_token current_update_job_token() { return t_token; }

bool wait_unless_stopped(std::stop_token stop, std::chrono::milliseconds delay) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace update
