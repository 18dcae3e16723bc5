#pragma once
// A pause that gives another program time to act on what we sent it (fetch a paste, read the
// keyboard map) before we take it back. Tests replace the sleep with a wait for that program
// itself, so that how fast a loaded machine runs it does not change the outcome.
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace cua_actions::x11 {

class GraceWait {
 public:
  // Sleeps `ms` milliseconds, or runs the replacement with `ms` instead.
  void operator()(int ms) const {
    std::function<void(int)> wait;
    {
      std::lock_guard lock(mutex_);
      wait = replacement_;
    }
    if (wait)
      wait(ms);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  // An empty function puts the sleep back.
  void replace(std::function<void(int ms)> wait) {
    std::lock_guard lock(mutex_);
    replacement_ = std::move(wait);
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(int)> replacement_;
};

}  // namespace cua_actions::x11
