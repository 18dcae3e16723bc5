// The engine supervisor: keeps one engine running, forwards the engine request queue into it,
// and relaunches it after growing waits until five consecutive attempts have failed.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/app_state.hpp"
#include "core/threads.hpp"
#include "logging/logging.hpp"
#include "reply_slots.hpp"
#include "sidecar.hpp"
#include "sidecar_manager.hpp"
#include "start_hold.hpp"
#include "stream_tasks.hpp"

namespace sidecar {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kSupervisorComponent = "desktop-app";
constexpr uint32_t kRestartBudget = 5;
constexpr std::array<int, kRestartBudget> kRestartDelaysMs = {1000, 2000, 5000, 10000, 10000};
// How often the forwarding loop looks at the exit signal while no request arrives. Requests are
// forwarded as soon as they arrive, and the signal is checked again before each one is, so this
// only bounds how late an idle engine's end is noticed: little beside the first restart wait.
constexpr auto kExitPollInterval = 100ms;

int restart_delay_ms(uint32_t failures) {
  return failures >= 1 && failures <= kRestartBudget ? kRestartDelaysMs[failures - 1] : 0;
}

void set_pid(const std::shared_ptr<core::AppState>& state, std::optional<uint32_t> pid) {
  if (!state) return;
  std::lock_guard lock(state->sidecar_pid_mutex);
  state->sidecar_pid = pid;
}

std::atomic<bool> g_shutting_down{false};

// The ping watch over one engine: a ping every `interval`, an engine that leaves one unanswered
// for `deadline` counts as gone.
class Liveness {
 public:
  using Clock = std::chrono::steady_clock;
  Liveness(std::chrono::milliseconds interval, std::chrono::milliseconds deadline)
      : interval_(interval), deadline_(deadline), next_ping_(Clock::now() + interval) {}

  // The reason to end the engine, once a ping is overdue.
  std::optional<std::string> check(StdinSender& sender) {
    if (interval_.count() <= 0) return std::nullopt;
    auto now = Clock::now();
    if (!waiting_) {
      if (now < next_ping_) return std::nullopt;
      waiting_ = true;
      sent_ = false;
      seq_ = ++g_ping_seq;
      overdue_at_ = now + deadline_;
    }
    if (last_pong() >= seq_) {
      waiting_ = false;
      next_ping_ = now + interval_;
      return std::nullopt;
    }
    // An engine held back for the window could not answer: it runs from the first ping on.
    release_engine_start("a ping for the engine");
    // A ping that finds the stdin queue full is tried again: the deadline runs all the same.
    if (!sent_)
      sent_ = sender.send_until(ping_request_text(seq_), now) == core::EngineQueue::SendOutcome::Sent;
    if (now >= overdue_at_)
      return "sidecar did not answer a ping within " + std::to_string(deadline_.count()) + " ms";
    return std::nullopt;
  }

 private:
  static inline std::atomic<uint64_t> g_ping_seq{0};
  std::chrono::milliseconds interval_;
  std::chrono::milliseconds deadline_;
  Clock::time_point next_ping_;
  Clock::time_point overdue_at_{};
  uint64_t seq_ = 0;
  bool waiting_ = false;
  bool sent_ = false;
};

class Supervisor {
 public:
  Supervisor(core::AppHandle& app, std::shared_ptr<core::AppState> state, core::ThreadSet& streams,
             std::stop_token stop)
      : app_(app), state_(std::move(state)), streams_(streams), stop_(std::move(stop)) {}

  void run() {
    logging::log_with_level(logging::kInfo, kSupervisorComponent, "sidecar.supervisor.started",
                            "Sidecar supervisor loop started");
    auto queue = state_->engine_queue;
    for (;;) {
      if (ending()) return;
      auto manager = std::make_unique<SidecarManager>();
      auto started = manager->start(app_, streams_);
      if (!started) {
        std::string reason = "start failed: " + started.error().message;
        std::fprintf(stderr, "Failed to start sidecar: %s\n", started.error().message.c_str());
        ++failures_;
        int delay = restart_delay_ms(failures_);
        logging::log_with_level(logging::kWarn, kSupervisorComponent, "sidecar.start_failed",
                                "Failed to start sidecar (attempt=" + std::to_string(failures_) +
                                    " delayMs=" + std::to_string(delay) + "): " + started.error().message);
        if (failures_ > kRestartBudget) return give_up(reason, queue);
        wait_before_retry(delay, reason);
        continue;
      }

      if (failures_ > 0) {
        app_.emit("sidecar:restarted", json{{"attempts", failures_}});
        logging::log_with_level(
            logging::kInfo, kSupervisorComponent, "sidecar.restarted",
            "Sidecar restarted successfully after " + std::to_string(failures_) + " attempts");
      }
      failures_ = 0;
      if (manager->pid() != 0) set_pid(state_, manager->pid());
      StdinSender sender = manager->take_stdin_sender();
      std::shared_ptr<ExitSignal> exit = manager->take_exit_signal();

      std::optional<std::string> reason = forward_until_engine_ends(*queue, sender, *exit);
      if (!reason || ending()) {
        // The request queue closed or the program is ending: stop the engine and end quietly.
        manager.reset();
        set_pid(state_, std::nullopt);
        return;
      }
      logging::log_with_level(logging::kWarn, kSupervisorComponent, "sidecar.exited",
                              "Sidecar exited, scheduling restart attempt=" + std::to_string(failures_ + 1) +
                                  " reason=" + *reason +
                                  " childStatus=" + manager->child_exit_status_snapshot());
      manager.reset();
      set_pid(state_, std::nullopt);
      ++failures_;
      if (failures_ > kRestartBudget) return give_up(*reason, queue);
      wait_before_retry(restart_delay_ms(failures_), *reason);
      // Releasing this engine's sender lets its stdin queue close once its readers let go too.
      sender.reset();
    }
  }

 private:
  // Forwards requests until the engine ends (answers the reason) or the request queue closes
  // (answers nothing). A request that cannot be delivered goes back to the head of the request
  // queue, so the next engine receives it instead of it being lost. Waits for room in the
  // engine's stdin are short and repeated, so that an engine that stops reading is still
  // watched: one that leaves a ping unanswered past its deadline is ended here and restarted
  // like an engine that exited.
  std::optional<std::string> forward_until_engine_ends(core::EngineQueue& queue, StdinSender& sender,
                                                       ExitSignal& exit) {
    Liveness liveness(state_->engine_ping_interval, state_->engine_ping_deadline);
    std::optional<std::string> taken;
    auto give_back = [&] {
      if (taken) queue.push_front(std::move(*std::exchange(taken, std::nullopt)));
    };
    for (;;) {
      if (stop_.stop_requested()) return std::nullopt;
      if (exit.is_set()) {
        give_back();
        return "sidecar process exited";
      }
      if (auto silent = liveness.check(sender)) {
        give_back();
        logging::log_with_level(logging::kWarn, kSupervisorComponent, "sidecar.unresponsive", *silent);
        return silent;
      }
      if (!taken) {
        taken = queue.receive_for(kExitPollInterval);
        if (!taken && queue.is_closed()) return std::nullopt;
        // An engine held back for the window runs as soon as it is asked for something.
        if (taken) release_engine_start("a request for the engine");
        continue;  // the exit signal is checked again before the request is forwarded
      }
      auto sent = sender.send_until(*taken, std::chrono::steady_clock::now() + kExitPollInterval);
      if (sent == core::EngineQueue::SendOutcome::Sent) {
        taken.reset();
      } else if (sent == core::EngineQueue::SendOutcome::Closed) {
        give_back();
        return "failed to forward to sidecar stdin: channel closed";
      }
    }
  }

  void wait_before_retry(int delay_ms, const std::string& reason) {
    app_.emit("sidecar:restarting", json{{"attempt", failures_}, {"delayMs", delay_ms}, {"reason", reason}});
    // The request queue is not read meanwhile: requests wait there for the next engine. A stop
    // request cuts the wait short.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop_, std::chrono::milliseconds(delay_ms), [] { return false; });
  }

  bool ending() const { return stop_.stop_requested() || g_shutting_down.load(); }

  void give_up(const std::string& reason, const std::shared_ptr<core::EngineQueue>& queue) {
    std::string message =
        "Sidecar restart failed after " + std::to_string(kRestartBudget) + " attempts: " + reason;
    logging::log_with_level(logging::kError, kSupervisorComponent, "sidecar.restart_failed", message);
    app_.emit("sidecar:restartFailed",
              json{{"attempts", kRestartBudget}, {"message", message}, {"reason", reason}});
    app_.emit("sidecar:error", json{{"message", message}});
    // From now on every engine-bound command answers "channel closed".
    queue->close_receiver();
  }

  core::AppHandle& app_;
  std::shared_ptr<core::AppState> state_;
  core::ThreadSet& streams_;
  std::stop_token stop_;
  uint32_t failures_ = 0;
};

// The supervisor's thread and every engine's stream threads.
class EngineHost {
 public:
  EngineHost(core::AppHandle& app, std::shared_ptr<core::AppState> state) : state_(std::move(state)) {
    // A thread of its own: the engine is launched from it, and the engine's parent-death signal is
    // tied to the thread that launched it, which lives as long as any engine does.
    supervisor_ = std::jthread(
        [this, &app](std::stop_token stop) { Supervisor(app, state_, streams_, std::move(stop)).run(); });
  }

  void stop() {
    // Commands waiting for room in the request queue answer "channel closed" and the supervisor
    // leaves its forwarding loop; the stop request cuts a restart wait short.
    state_->engine_queue->close_receiver();
    supervisor_.request_stop();
    // Stopping the writer closes the engine's stdin queue, which frees a supervisor waiting for
    // room there (an engine that stopped reading).
    streams_.stop();
    if (supervisor_.joinable()) supervisor_.join();  // the engine is killed as it returns
  }

 private:
  std::shared_ptr<core::AppState> state_;
  core::ThreadSet streams_;  // declared before the supervisor, which uses it
  std::jthread supervisor_;
};

std::mutex g_host_mutex;
std::unique_ptr<EngineHost> g_host;

}  // namespace

bool shutting_down() { return g_shutting_down.load(); }

void start_supervisor(core::AppHandle& app, std::shared_ptr<core::AppState> state) {
  if (!state || !state->engine_queue) return;
  std::lock_guard lock(g_host_mutex);
  if (g_host) return;  // one supervisor per program
  g_host = std::make_unique<EngineHost>(app, std::move(state));
}

void begin_shutdown() {
  g_shutting_down = true;
  // A held engine must run to act on the SIGTERM that ends it.
  release_engine_start("the program is ending");
}

void stop_supervisor() {
  begin_shutdown();
  std::unique_ptr<EngineHost> host;
  {
    std::lock_guard lock(g_host_mutex);
    host = std::move(g_host);
  }
  if (host) host->stop();
  end_engine_start_hold();
  cancel_pending_responses();
}

}  // namespace sidecar
