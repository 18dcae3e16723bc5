// The engine supervisor: keeps one engine running, forwards the engine request queue into it,
// and relaunches it after growing waits until five consecutive attempts have failed.
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "logging/logging.hpp"
#include "core/app_state.hpp"
#include "sidecar.hpp"
#include "sidecar_manager.hpp"

namespace sidecar {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kComponent = "desktop-app";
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

class Supervisor {
 public:
  Supervisor(core::AppHandle& app, std::shared_ptr<core::AppState> state) : app_(app), state_(std::move(state)) {}

  void run() {
    logging::log_with_level(logging::kInfo, kComponent, "sidecar.supervisor.started", "Sidecar supervisor loop started");
    auto queue = state_->engine_queue;
    for (;;) {
      auto manager = std::make_unique<SidecarManager>();
      auto started = manager->start(app_);
      if (!started) {
        std::string reason = "start failed: " + started.error();
        std::fprintf(stderr, "Failed to start sidecar: %s\n", started.error().c_str());
        ++failures_;
        int delay = restart_delay_ms(failures_);
        logging::log_with_level(logging::kWarn, kComponent, "sidecar.start_failed",
                                "Failed to start sidecar (attempt=" + std::to_string(failures_) +
                                    " delayMs=" + std::to_string(delay) + "): " + started.error());
        if (failures_ > kRestartBudget) return give_up(reason, queue);
        wait_before_retry(delay, reason);
        continue;
      }

      if (failures_ > 0) {
        app_.emit("sidecar:restarted", json{{"attempts", failures_}});
        logging::log_with_level(logging::kInfo, kComponent, "sidecar.restarted",
                                "Sidecar restarted successfully after " + std::to_string(failures_) + " attempts");
      }
      failures_ = 0;
      if (manager->pid() != 0) set_pid(state_, manager->pid());
      StdinSender sender = manager->take_stdin_sender();
      std::shared_ptr<ExitSignal> exit = manager->take_exit_signal();

      std::optional<std::string> reason = forward_until_engine_ends(*queue, sender, *exit);
      if (!reason) {
        // The request queue closed (application shut-down): stop the engine and end quietly.
        manager.reset();
        return;
      }
      logging::log_with_level(logging::kWarn, kComponent, "sidecar.exited",
                              "Sidecar exited, scheduling restart attempt=" + std::to_string(failures_ + 1) +
                                  " reason=" + *reason + " childStatus=" + manager->child_exit_status_snapshot());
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
  // queue, so the next engine receives it instead of it being lost.
  std::optional<std::string> forward_until_engine_ends(core::EngineQueue& queue, StdinSender& sender, ExitSignal& exit) {
    for (;;) {
      if (exit.is_set()) return "sidecar process exited";
      auto text = queue.receive_for(kExitPollInterval);
      if (!text) {
        if (queue.is_closed()) return std::nullopt;
        continue;
      }
      if (exit.is_set()) {
        queue.push_front(std::move(*text));
        return "sidecar process exited";
      }
      std::string copy = *text;
      if (!sender.send(std::move(copy))) {
        queue.push_front(std::move(*text));
        return "failed to forward to sidecar stdin: channel closed";
      }
    }
  }

  void wait_before_retry(int delay_ms, const std::string& reason) {
    app_.emit("sidecar:restarting", json{{"attempt", failures_}, {"delayMs", delay_ms}, {"reason", reason}});
    // The request queue is not read meanwhile: requests wait there for the next engine.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }

  void give_up(const std::string& reason, const std::shared_ptr<core::EngineQueue>& queue) {
    std::string message =
        "Sidecar restart failed after " + std::to_string(kRestartBudget) + " attempts: " + reason;
    logging::log_with_level(logging::kError, kComponent, "sidecar.restart_failed", message);
    app_.emit("sidecar:restartFailed", json{{"attempts", kRestartBudget}, {"message", message}, {"reason", reason}});
    app_.emit("sidecar:error", json{{"message", message}});
    // From now on every engine-bound command answers "channel closed".
    queue->close_receiver();
  }

  core::AppHandle& app_;
  std::shared_ptr<core::AppState> state_;
  uint32_t failures_ = 0;
};

}  // namespace

void start_supervisor(core::AppHandle& app, std::shared_ptr<core::AppState> state) {
  if (!state || !state->engine_queue) return;
  // A plain thread of its own: the engine is forked from it, and the engine's parent-death signal
  // is tied to the thread that forked it, which lives as long as any engine does.
  std::thread([&app, state = std::move(state)] { Supervisor(app, state).run(); }).detach();
}

}  // namespace sidecar
