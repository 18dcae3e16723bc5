// The reaper: one thread that collects every child the program starts, as soon as it ends.
#include "core/process_reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "core/guarded.hpp"

namespace core {
namespace {

// waitid's selector for a pidfd (P_PIDFD), which this C library's headers do not name yet.
constexpr idtype_t kByPidfd = static_cast<idtype_t>(3);
// How often children without a pidfd are looked at.
constexpr int kPollWithoutPidfdMs = 100;

ChildExit exit_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {true, info.si_status};
  return {false, info.si_status};
}

class Reaper {
 public:
  void watch(std::shared_ptr<ChildState> child) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;  // the program is ending; nothing is left to wait for it
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    incoming_.push_back(std::move(child));
    if (!thread_.joinable()) thread_ = std::jthread([this](const std::stop_token& stop) { loop(stop); });
    wake_locked();
  }

  void wake() {
    std::lock_guard lock(mutex_);
    wake_locked();
  }

  void stop() {
    std::jthread thread;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      thread = std::move(thread_);
      thread.request_stop();
      wake_locked();
    }
    if (thread.joinable()) thread.join();
  }

 private:
  void wake_locked() {
    if (wake_ >= 0) (void)!::eventfd_write(wake_, 1);
  }

  void loop(const std::stop_token& stop) {
    std::vector<std::shared_ptr<ChildState>> watched;
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
      {
        std::lock_guard lock(mutex_);
        for (auto& c : incoming_) watched.push_back(std::move(c));
        incoming_.clear();
      }
      std::erase_if(watched, [](const std::shared_ptr<ChildState>& c) {
        std::lock_guard lock(c->mutex);
        return c->end.has_value();
      });
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      bool without_pidfd = false;
      for (const auto& c : watched) {
        // A child held by a caller stays unreaped until the hold is released, which wakes this
        // loop: its pidfd, readable once it has ended, would otherwise keep the poll spinning.
        {
          std::lock_guard lock(c->mutex);
          if (c->holds > 0) continue;
        }
        // A pidfd never changes once made, and the reaper holds the state, so it stays open.
        if (c->pidfd >= 0)
          fds.push_back({c->pidfd, POLLIN, 0});
        else
          without_pidfd = true;
      }
      int n = ::poll(fds.data(), fds.size(), without_pidfd ? kPollWithoutPidfdMs : -1);
      if (n < 0 && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollWithoutPidfdMs));
      eventfd_t drained;
      (void)::eventfd_read(wake_, &drained);
      for (const auto& c : watched) {
        std::vector<ExitCallback> due;
        ChildExit end;
        {
          std::lock_guard lock(c->mutex);
          due = c->try_reap_locked();
          if (c->end) end = *c->end;
        }
        run_exit_callbacks(due, end);
      }
    }
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<ChildState>> incoming_;
  std::jthread thread_;
  int wake_ = -1;
  bool stopped_ = false;
};

Reaper& reaper() {
  // Kept for the life of the process: children may end while static objects are destroyed.
  // runtime::shutdown() stops its thread at exit.
  static Reaper* instance = new Reaper;
  return *instance;
}

}  // namespace

ChildState::~ChildState() {
  if (pidfd >= 0) ::close(pidfd);
}

std::vector<ExitCallback> ChildState::try_reap_locked() {
  if (end || holds > 0) return {};
  siginfo_t info{};
  int rc = pidfd >= 0 ? ::waitid(kByPidfd, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG)
                      : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  if (rc < 0) {
    // ECHILD: it is no longer ours to wait for (somebody else reaped it); count it as ended.
    if (errno == ECHILD)
      end = ChildExit{};
    else
      return {};
  } else if (info.si_pid == 0) {
    return {};  // still running
  } else {
    end = exit_from(info);
  }
  ended.notify_all();
  return std::exchange(on_end, {});
}

void run_exit_callbacks(std::vector<ExitCallback>& due, const ChildExit& end) noexcept {
  for (auto& done : due) guarded("a child exit callback", [&] { done(end); });
  // What the callbacks captured goes here too, outside any lock.
  due.clear();
}

std::expected<std::optional<ChildExit>, int> ChildState::peek_locked() const {
  std::expected<std::optional<ChildExit>, int> seen(std::in_place, end);
  if (end) return seen;
  siginfo_t info{};
  int rc = pidfd >= 0 ? ::waitid(kByPidfd, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT)
                      : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  if (rc < 0)
    seen = std::unexpected(errno);
  else if (info.si_pid != 0)
    *seen = exit_from(info);
  return seen;
}

std::shared_ptr<ChildState> watch_child(int pid) {
  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));  // always close-on-exec
  reaper().watch(state);
  return state;
}

void wake_reaper() { reaper().wake(); }

void stop_reaping() { reaper().stop(); }

}  // namespace core
