#include "start_hold.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/subtree.hpp"
#include "manager_log.hpp"

namespace sidecar {
namespace {

enum class Phase { idle, asked, holding, released };

struct Hold {
  std::mutex mutex;
  std::condition_variable_any changed;
  Phase phase = Phase::idle;
  // The held node, pinned: its pid may be used again once it has ended.
  int pidfd = -1;
  // Read without the lock by the forwarding loop, which releases the hold at its first request.
  std::atomic<bool> pending{false};
  // Releases the hold when its limit has passed; joined by `end_engine_start_hold`.
  std::jthread limit;
};

// Never destroyed: the program may end without `end_engine_start_hold`.
Hold& hold() {
  static auto* h = new Hold;
  return *h;
}

bool send_signal(int pidfd, int sig) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0U) == 0;
}

// The process that runs node: the keeper's only child, or the process itself.
int node_pid(int pid, bool kept) {
  if (!kept) return pid;
  auto children = core::subtree::children_of(pid);
  return children.size() == 1 ? children.front() : -1;
}

}  // namespace

void hold_engine_start(std::chrono::milliseconds limit) {
  Hold& h = hold();
  {
    std::lock_guard lock(h.mutex);
    if (h.phase != Phase::idle) return;
    h.phase = Phase::asked;
    h.pending = true;
  }
  auto until = std::chrono::steady_clock::now() + limit;
  try {
    auto thread = std::jthread([&h, until](std::stop_token stop) {
      {
        std::unique_lock lock(h.mutex);
        if (h.changed.wait_until(lock, std::move(stop), until, [&h] { return h.phase == Phase::released; }))
          return;
      }
      release_engine_start("its start had waited as long as it may");
    });
    std::lock_guard lock(h.mutex);
    h.limit = std::move(thread);
  } catch (const std::system_error&) {
    // Without the limit's thread nothing may be held.
    release_engine_start("no thread to bound the wait");
  }
}

void end_engine_start_hold() {
  release_engine_start("the program is ending");
  Hold& h = hold();
  std::jthread limit;
  {
    std::lock_guard lock(h.mutex);
    limit = std::move(h.limit);
  }
  if (limit.joinable()) {
    limit.request_stop();
    limit.join();
  }
}

void release_engine_start(std::string_view why) {
  Hold& h = hold();
  if (!h.pending.load()) return;
  bool was_holding = false;
  {
    std::lock_guard lock(h.mutex);
    if (h.phase == Phase::released || h.phase == Phase::idle) return;
    was_holding = h.phase == Phase::holding;
    if (h.pidfd >= 0) {
      (void)send_signal(h.pidfd, SIGCONT);
      ::close(h.pidfd);
      h.pidfd = -1;
    }
    h.phase = Phase::released;
    h.pending = false;
  }
  h.changed.notify_all();
  if (was_holding) manager_log::log_info("Engine start released: " + std::string(why));
}

namespace detail {

void hold_launched_engine(int pid, bool kept) {
  Hold& h = hold();
  if (!h.pending.load()) return;
  int held = -1;
  {
    std::lock_guard lock(h.mutex);
    if (h.phase != Phase::asked) return;
    // Only the first engine is held: a restart is never kept waiting.
    h.phase = Phase::released;
    h.pending = false;
    int node = node_pid(pid, kept);
    int pidfd = node > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(node), 0U)) : -1;
    if (pidfd >= 0 && send_signal(pidfd, SIGSTOP)) {
      h.pidfd = pidfd;
      h.phase = Phase::holding;
      h.pending = true;
      held = node;
    } else if (pidfd >= 0) {
      ::close(pidfd);
    }
  }
  if (held < 0) {
    h.changed.notify_all();
    return;
  }
  manager_log::log_info("Engine start held until it is asked for something (pid=" + std::to_string(held) +
                        ")");
}

}  // namespace detail

}  // namespace sidecar
