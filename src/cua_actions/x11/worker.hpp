#pragma once
// A thread with an X connection of its own, for windows and selections that must outlive the
// action that created them (the clipboard owner, the takeover overlay). All work on its
// connection runs on its thread; other threads hand it functions and wait for their answer. The
// thread is the worker's own: stop() (or stop_all_workers() at exit) ends and joins it.
#include <X11/Xlib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace cua_actions::x11 {

class Connection;

class Worker {
 public:
  struct Hooks {
    std::function<void(Display*)> on_connect;         // after the connection opened
    std::function<void(Display*, XEvent&)> on_event;  // every event of the connection
    std::function<void(Display*)> on_tick;            // every tick_ms while connected
    std::function<void()> on_lost;                    // the server went away
    int tick_ms = 1000;
  };

  explicit Worker(Hooks hooks);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // Runs `work` on the worker thread, connecting first when needed, and waits for its answer.
  // False when no connection could be opened or the answer did not come within the time limit.
  bool run(std::function<bool(Display*)> work, std::chrono::milliseconds limit = std::chrono::seconds(3));

  // Closes the connection (on_lost runs) and joins the thread; later runs answer false.
  void stop();

 private:
  bool start();  // with mutex_ held
  void loop(const std::stop_token& stop);

  Hooks hooks_;
  std::mutex mutex_;
  std::deque<std::function<void()>> commands_;
  bool running_ = false;
  bool stopped_ = false;
  int wake_[2] = {-1, -1};
  std::unique_ptr<Connection> conn_;
  std::jthread thread_;
};

// Stops every worker there is. Called once, at exit.
void stop_all_workers();

}  // namespace cua_actions::x11
