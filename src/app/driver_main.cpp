// halvon-driver: the program without a window, for integration tests. It runs the real setup
// hook, dispatcher and engine supervisor, reads one command per line on stdin and writes every
// answer and every event for the page as one JSON line on stdout.
//
//   in:  {"id": <number>, "cmd": <name>, "args": <object>}
//   out: {"id": <id>, "ok": <answer>} | {"id": <id>, "error": <text>, "code": <error code>}
//        | {"event": <name>, "payload": <value>}
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/register_commands.hpp"
#include "app/setup.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/json_bounded.hpp"
#include "core/json_bytes.hpp"
#include "core/runtime.hpp"

namespace {

using core::Json;
using nlohmann::json;

std::mutex g_out_mutex;

// Pieces at least this long skip stdio's buffer, which would only copy them in small blocks.
constexpr std::size_t kDirectWriteBytes = std::size_t{64} << 10;

// A large piece goes straight to the descriptor, after what stdio holds so far. A reader that has
// gone away ends the line quietly, as it does for stdio's own writes.
void write_piece(std::string_view piece) {
  if (piece.size() < kDirectWriteBytes) {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
    return;
  }
  if (std::fflush(stdout) != 0) return;
  while (!piece.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Each line's own keys are written sorted ("code", "error", "id"; "event", "payload"; "id", "ok").
// Written piece by piece as it is made: a line carrying large files is never held whole.
void write_line(Json line) {
  std::lock_guard lock(g_out_mutex);
  core::write_answer(std::move(line), write_piece);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void write_error(const json& id, const core::Error& error) {
  write_line({{"code", core::error_code_name(error.code)}, {"error", error.message}, {"id", id}});
}

class DriverApp final : public core::AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    write_line({{"event", event}, {"payload", payload}});
  }
  void request_exit(int code) override {
    exit_code_ = code;
    exit_requested_ = true;
    // Closing stdin ends the read loop, which then runs the normal exit path.
    ::close(STDIN_FILENO);
  }
  void activate_main_window() override {
    write_line({{"event", "driver:activate-main-window"}, {"payload", Json::object()}});
  }
  bool has_main_window() const override { return false; }

  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
};

// Counts answers still owed, so that the driver can let in-flight commands finish at end of input.
struct InFlight {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard l(m);
    ++count;
  }
  void done() {
    std::lock_guard l(m);
    --count;
    cv.notify_all();
  }
  void wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock l(m);
    cv.wait_for(l, limit, [&] { return count == 0; });
  }
};

}  // namespace

// The test driver: a test that meets an exception escaping from here sees the abort and its report.
int main() {  // NOLINT(bugprone-exception-escape)
  app::keep_freed_memory_for_reuse();
  ::signal(SIGPIPE, SIG_IGN);
  // A larger pipe buffer (when stdout is a pipe) lets a long answer line go to the test in fewer
  // hand-overs between the two processes; when it cannot be had, the default serves.
  (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  app::report_failures_to_log();
  DriverApp app_handle;
  core::Dispatcher dispatcher;
  dispatcher.set_app(&app_handle);
  app::register_all_commands(dispatcher);
  app::hold_engine_for_window(false);
  app::run_app_setup(app_handle, dispatcher, app::SetupHooks{});

  InFlight in_flight;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = core::parse_json_bounded(line);
    if (!parsed || !parsed->is_object()) {
      write_error(nullptr, {core::ErrorCode::invalid_argument,
                            "invalid driver line: " +
                                (parsed ? std::string("not an object") : parsed.error().message)});
      continue;
    }
    json id = parsed->value("id", json());
    auto cmd_it = parsed->find("cmd");
    if (cmd_it == parsed->end() || !cmd_it->is_string()) {
      write_error(id, {core::ErrorCode::invalid_argument, "invalid driver line: \"cmd\" must be a string"});
      continue;
    }
    std::string cmd = cmd_it->get<std::string>();
    json args = parsed->value("args", json::object());
    in_flight.add();
    bool handled = dispatcher.invoke(cmd, std::move(args), [id, &in_flight](core::Result result) {
      if (result) {
        Json line = Json::object();
        line["id"] = id;
        line["ok"] = std::move(*result);
        write_line(std::move(line));
      } else
        write_error(id, result.error());
      in_flight.done();
    });
    if (!handled) {
      write_error(id, {core::ErrorCode::unknown_command, "unknown command: " + cmd});
      in_flight.done();
    }
  }

  in_flight.wait_idle(std::chrono::seconds(5));
  app::on_app_exit(dispatcher);
  app::stop_background_work();
  std::fflush(stdout);
  std::_Exit(app_handle.exit_code_.load());
}
