#pragma once
// A thread with an X connection of its own, for windows and selections that must outlive the
// action that created them (the clipboard owner, the takeover overlay). All work on its
// connection runs on its thread; other threads hand it functions and wait for their answer.
#include <X11/Xlib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace cua_actions::x11 {

class Connection;

class Worker {
 public:
  struct Hooks {
    std::function<void(Display*)> on_connect;             // after the connection opened
    std::function<void(Display*, XEvent&)> on_event;      // every event of the connection
    std::function<void(Display*)> on_tick;                // every tick_ms while connected
    std::function<void()> on_lost;                        // the server went away
    int tick_ms = 1000;
  };

  explicit Worker(Hooks hooks);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `work` on the worker thread, connecting first when needed, and waits for its answer.
  // False when no connection could be opened or the answer did not come within the time limit.
  bool run(std::function<bool(Display*)> work, std::chrono::milliseconds limit = std::chrono::seconds(3));

 private:
  bool start();  // with mutex_ held
  void loop();

  Hooks hooks_;
  std::mutex mutex_;
  std::deque<std::function<void()>> commands_;
  bool running_ = false;
  int wake_[2] = {-1, -1};
  std::unique_ptr<Connection> conn_;
};

}  // namespace cua_actions::x11
