// The program's entry: clears away orphaned engines, starts the click indicator's preparation,
// builds the generated application context on its own thread, runs the window shell's event loop
// (building the click indicator and readying screen capture once the page has loaded, then giving
// back what start-up freed), and at the end stops the engine host and the task runtime before the
// process exits.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/register_commands.hpp"
#include "app/setup.hpp"
#include "app_config.hpp"
#include "assets.hpp"
#include "core/app_state.hpp"
#include "core/dispatcher.hpp"
#include "core/gate.hpp"
#include "core/runtime.hpp"
#include "cua_actions/cua_actions.hpp"
#include "logging/logging.hpp"
#include "platform/process_control.hpp"
#include "shell/shell.hpp"

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kStartupFailureStatus = 101;

// Start-up cannot go on: one line on standard error, and the start-up failure status.
[[noreturn]] void stop_startup(const std::string& message) {
  std::fprintf(stderr, "halvon could not start: %s\n", message.c_str());
  std::_Exit(kStartupFailureStatus);
}

constexpr auto kEngineExitGrace = std::chrono::seconds(2);

// Waits until the process has ended (or is a zombie waiting to be reaped), at most `limit`.
void wait_for_exit(uint32_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(stat_path);
    std::string line;
    if (!std::getline(stat, line)) return;
    auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Why start-up could not go on, in the runtime log and (as an error) on standard error. The
// reason is an exception's own text, which names a failed step and never holds a secret.
void log_startup_failure(std::string_view event, std::string_view reason) {
  logging::log_with_level(logging::kError, "desktop-app", event, reason);
}

struct ContextBuild {
  std::optional<app_config::Context> context;
  std::string failure;
};

// Opened once the page has first loaded; what waits for it goes on then. Never destroyed: a
// detached thread may still wait on it while the program ends.
core::Gate& after_first_load_gate() {
  static auto* gate = new core::Gate;
  return *gate;
}

void* build_context(void* arg) {
  auto* out = static_cast<ContextBuild*>(arg);
  try {
    out->context = app_config::generate_context(app_config::embedded_assets());
  } catch (const std::exception& e) {
    out->context.reset();
    out->failure = e.what();
  } catch (...) {
    out->context.reset();
    out->failure = "an unknown exception";
  }
  return nullptr;
}

}  // namespace

int main() {
  app::keep_freed_memory_for_reuse();
  ::signal(SIGPIPE, SIG_IGN);
  app::report_failures_to_log();

  // Looking for engines an earlier run left behind starts `pgrep` (and `ps` for each candidate),
  // some 20 ms that the window's creation need not wait for: it runs beside it, and the setup hook
  // waits for it before the supervisor starts this run's engine, so that an orphan is always told
  // to stop before a new engine starts.
  std::thread orphan_sweep;
  try {
    orphan_sweep = std::thread([] { platform::kill_orphaned_engines(); });
  } catch (const std::exception&) {
    platform::kill_orphaned_engines();
  }
  auto finish_orphan_sweep = [&orphan_sweep] {
    if (orphan_sweep.joinable()) orphan_sweep.join();
  };

  // The click indicator's thread starts now but builds the helper (a compiler run of some 300 ms
  // of processor time on a fresh installation) only once the page has loaded: started at once,
  // the compiler competes with the window's first paint. A click that comes earlier builds it
  // itself.
  try {
    std::thread([] {
      after_first_load_gate().wait();
      cua_actions::prepare_click_indicator();
    }).detach();
  } catch (const std::exception& e) {
    log_startup_failure("app.startup_thread_failed", e.what());
    stop_startup("failed to spawn thread");
  }

  // The shell's configuration, in order: its plugins (the shortcut handler among them), the setup
  // hook, then the dispatcher with every command. The application handle is in place before the
  // page can invoke anything.
  core::Dispatcher dispatcher;
  dispatcher.set_app(&shell::app_handle());
  shell::Callbacks callbacks;
  callbacks.on_global_shortcut = [](core::AppHandle& handle, std::string_view shortcut, bool pressed) {
    app::on_global_shortcut(handle, shortcut, pressed);
  };
  callbacks.setup = [&dispatcher, &finish_orphan_sweep](core::AppHandle& handle) {
    finish_orphan_sweep();
    app::run_app_setup(handle, dispatcher, app::SetupHooks{shell::register_global_shortcut});
  };
  // The first screenshot's set-up (X connection, shared image, encoder) and the click indicator's
  // build wait until the page has loaded: done at start they compete with the window's first
  // paint for the CPU and the X server. Start-up has then settled, and what it freed (the
  // preparation's own scratch among it) goes back to the system rather than sit idle in the heap.
  callbacks.after_first_load = [](core::AppHandle&) {
    after_first_load_gate().open();
    core::runtime::spawn([] {
      cua_actions::prepare_screen_capture();
      app::give_back_start_up_memory();
    });
  };
  callbacks.on_run_event = [&dispatcher](core::AppHandle&, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    std::optional<uint32_t> engine;
    if (auto state = dispatcher.state()) {
      std::lock_guard lock(state->sidecar_pid_mutex);
      engine = state->sidecar_pid;
    }
    app::on_app_exit(dispatcher);
    // The engine is tied to this process and dies with it; give it a moment to act on SIGTERM
    // (finish writing its session files) before the process ends.
    if (engine) wait_for_exit(*engine, kEngineExitGrace);
  };

  app::register_all_commands(dispatcher);
  // Where processors are few, the engine launched at setup waits until the page asks for it.
  app::hold_engine_for_window(true);

  ContextBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, build_context, &build); rc != 0)
    stop_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!build.context) {
    log_startup_failure("app.context_build_failed", build.failure);
    std::fprintf(stderr, "the generated application context panicked during its creation\n");
    finish_orphan_sweep();
    return kStartupFailureStatus;
  }

  auto code = shell::run(*build.context, dispatcher, callbacks);
  finish_orphan_sweep();
  if (!code) stop_startup("failed to build the application: " + code.error().message);
  app::stop_background_work();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(*code);
}
