#include "worker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "connection.hpp"

namespace cua_actions::x11 {
namespace {

std::mutex g_workers_mutex;
std::vector<Worker*>& workers() {
  static auto* all = new std::vector<Worker*>;
  return *all;
}

}  // namespace

Worker::Worker(Hooks hooks) : hooks_(std::move(hooks)) {
  std::lock_guard lock(g_workers_mutex);
  workers().push_back(this);
}

Worker::~Worker() {
  {
    std::lock_guard lock(g_workers_mutex);
    std::erase(workers(), this);
  }
  stop();
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void Worker::stop() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    thread = std::move(thread_);
    thread.request_stop();
  }
  char byte = 1;
  if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
  if (thread.joinable()) thread.join();
}

void stop_all_workers() {
  std::vector<Worker*> all;
  {
    std::lock_guard lock(g_workers_mutex);
    all = workers();
  }
  for (Worker* w : all) w->stop();
}

bool Worker::run(std::function<bool(Display*)> work, std::chrono::milliseconds limit) {
  // The requests a function made reach the server before its caller hears the answer, so that
  // another connection (the next program reading the clipboard) already sees their effect.
  auto task = std::make_shared<std::packaged_task<bool()>>([this, work = std::move(work)] {
    if (!conn_ || conn_->lost()) return false;
    bool done = work(conn_->get());
    XSync(conn_->get(), False);
    return done;
  });
  auto answer = task->get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    if (!running_ && !start()) return false;
    commands_.push_back([task] { (*task)(); });
  }
  char byte = 1;
  (void)!write(wake_[1], &byte, 1);
  if (answer.wait_for(limit) != std::future_status::ready) return false;
  return answer.get();
}

bool Worker::start() {
  auto conn = Connection::open();
  if (!conn) return false;
  if (wake_[0] < 0 && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  conn_ = std::make_unique<Connection>(std::move(*conn));
  running_ = true;
  if (hooks_.on_connect) hooks_.on_connect(conn_->get());
  XFlush(conn_->get());
  // A thread that ended with a lost connection has left the locked part of its loop already.
  if (thread_.joinable()) thread_.join();
  thread_ = std::jthread([this](const std::stop_token& stop) { loop(stop); });
  return true;
}

void Worker::loop(const std::stop_token& stop) {
  Display* dpy = conn_->get();
  auto next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(hooks_.tick_ms);
  while (!conn_->lost() && !stop.stop_requested()) {
    XFlush(dpy);
    if (XPending(dpy) == 0) {
      auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      poll(fds, 2, std::max<int>(0, static_cast<int>(wait.count())));
    }
    char drain[64];
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }
    std::deque<std::function<void()>> commands;
    {
      std::lock_guard lock(mutex_);
      commands.swap(commands_);
    }
    for (auto& c : commands) c();
    while (!conn_->lost() && XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (hooks_.on_event) hooks_.on_event(dpy, ev);
    }
    if (std::chrono::steady_clock::now() >= next_tick) {
      if (hooks_.on_tick) hooks_.on_tick(dpy);
      next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(hooks_.tick_ms);
    }
  }
  // The server went away (or the worker stops): drop this connection; the next request opens a
  // new one.
  std::lock_guard lock(mutex_);
  if (hooks_.on_lost) hooks_.on_lost();
  for (auto& c : commands_) c();  // each answers false on the lost connection
  commands_.clear();
  conn_.reset();
  running_ = false;
}

}  // namespace cua_actions::x11
