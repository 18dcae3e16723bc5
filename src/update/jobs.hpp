#pragma once
// The update module's own background threads (the image download, the install, the legacy-bundle
// cleanup): each an owned std::jthread, stopped and joined by stop_update_jobs() at exit.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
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
  // Asks every job to stop and waits for each to end. Later starts are refused.
  void stop_all();

 private:
  struct Job {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex mutex_;
  std::list<Job> running_;
  bool stopped_ = false;
};

// Starts `work` on a new owned thread; false when no thread could be started.
bool start_update_job(std::function<void(std::stop_token)> work);

// Asks every job to stop and waits for each to end. Later starts are refused.
void stop_update_jobs();

// The stop token of the job running on this thread; a token that never stops elsewhere.
std::stop_token current_update_job_token();

// Waits `delay` unless a stop is requested first; true when the whole delay passed.
bool wait_unless_stopped(std::stop_token stop, std::chrono::milliseconds delay);

}  // namespace update
