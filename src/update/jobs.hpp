#pragma once
// The update module's own background threads (the image download, the install, the legacy-bundle
// cleanup): each an owned std::jthread, asked to stop and joined by stop_update_jobs() at exit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace update {

// A set of owned threads: each gets a stop token; stop_all() asks each to stop and joins it.
// Safe to use from any thread.
class JobSet {
 public:
  ~JobSet() { stop_all(); }
  // Starts `work` on a new thread; false when stopped already or no thread could be started.
  bool start(std::function<void(std::stop_token)> work);
  // Asks every job to stop and joins each that ends within `limit` (no limit: waits for all).
  // A job still running after that stays owned here and is left to the process's end. Later
  // starts are refused. True when every job was joined.
  bool stop_all(std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  struct Job {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex mutex_;
  std::condition_variable ended_;  // a job's thread has finished its work
  std::list<Job> running_;
  bool stopped_ = false;
};

// Starts `work` on a new owned thread; false when no thread could be started.
bool start_update_job(std::function<void(std::stop_token)> work);

// Asks every job to stop and joins each that ends within `limit`; later starts are refused. True
// when every job was joined.
bool stop_update_jobs(std::chrono::milliseconds limit);

// The stop token of the job running on this thread; a token that never stops elsewhere.
std::stop_token current_update_job_token();

// Waits `delay` unless a stop is requested first; true when the whole delay passed.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds delay);

}  // namespace update
