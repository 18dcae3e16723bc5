// Relay throughput of the engine's stdout: the fake engine prints 200,000 token events of about
// 100 bytes; they must reach the event sink at 100,000 events/s or more, and within 1.3 times the
// time of a plain line reader on the same kind of pipe (reading as much as the pipe holds at a
// time, and finding each line end), measured in the same run.
// HALVON_BENCH_ROUNDS sets the number of rounds (default 7).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sidecar/child_process.hpp"
#include "sidecar/runtime_location.hpp"
#include "sidecar/stream_tasks.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEvents = 200000;
constexpr double kMinEventsPerSecond = 100000;
constexpr double kTargetRatio = 1.3;

// Stands in for the window's application handle up to the page's event queue: each event is
// turned into the text the page gets, as the handle does, and counted.
class CountingSink final : public core::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    take(event, core::event_item(
                    event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
  void emit_dumped(std::string_view event, std::string_view payload_text) override {
    take(event, core::event_item(event, payload_text));
  }
  void request_exit(int) override {}
  void activate_main_window() override {}
  bool has_main_window() const override { return false; }
  std::atomic<long> tokens_{0};
  std::atomic<bool> started_{false};
  Clock::time_point first_event_;
  long bytes_ = 0;

 private:
  void take(std::string_view event, const std::string& item) {
    if (!started_) {
      first_event_ = Clock::now();
      started_ = true;
    }
    if (event == "sidecar:token") {
      bytes_ += static_cast<long>(item.size());
      ++tokens_;
    }
  }
};

std::vector<std::string> engine_env() {
  std::vector<std::string> env = {"FAKE_ENGINE_FLOOD=" + std::to_string(kEvents)};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

// Starts a flooding engine; returns it with its stdout descriptor. Its stdin stays open so that
// it does not exit before the reader has drained it.
sidecar::EngineChild start_engine(int& out_fd) {
  auto child = sidecar::EngineChild::spawn(sidecar::find_node_binary(""), {HALVON_FAKE_ENGINE}, engine_env());
  if (!child) {
    std::fprintf(stderr, "cannot start the fake engine: %s\n", child.error().message.c_str());
    std::exit(2);
  }
  out_fd = child->take_stdout();
  ::close(child->take_stderr());
  return std::move(*child);
}

double plain_reader_seconds(long& lines) {
  int fd = -1;
  auto child = start_engine(fd);
  // Both measurements start at the engine's first output, so node's start-up is left out.
  Clock::time_point began;
  static char buf[64 << 10];  // what a pipe holds by default
  lines = 0;
  ssize_t n;
  bool first = true;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    if (first) began = Clock::now(), first = false;
    for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + n - p))); ++p) ++lines;
    if (lines >= kEvents + 1) break;  // the start line and every token line
  }
  double secs = std::chrono::duration<double>(Clock::now() - began).count();
  child.kill();
  ::close(fd);
  return secs;
}

double relay_seconds(CountingSink& sink) {
  int fd = -1;
  auto child = start_engine(fd);
  auto queue = std::make_shared<sidecar::LineQueue>(sidecar::kStdinQueueCapacity);
  auto exit = std::make_shared<sidecar::ExitSignal>();
  // The reader ends when the engine is killed after its last event; counting stops at the sink.
  std::thread killer([&] {
    while (sink.tokens_ < kEvents) std::this_thread::sleep_for(std::chrono::microseconds(200));
  });
  double reader_cpu = 0;
  // A stop token as the engine host gives its readers, so the reader waits in poll() as it does there.
  std::jthread reader([&](std::stop_token stop) {
    sidecar::run_stdout_reader(fd, sink, sidecar::StdinSender(queue), exit, false, child.pid(), stop);
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    reader_cpu = ts.tv_sec + ts.tv_nsec / 1e9;
  });
  killer.join();
  double secs = std::chrono::duration<double>(Clock::now() - sink.first_event_).count();
  child.kill();
  reader.join();
  std::printf("relay thread cpu time: %.3f s\n", reader_cpu);
  return secs;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main() {
  // Interleaved rounds with the order flipped every round, compared by their medians, so that a
  // burst of load elsewhere on the machine neither decides the outcome nor favours one side. Each
  // side is timed from the engine's first output to its last event (send to complete), which,
  // unlike a rate per read, does not swing with how the pipe chunks the lines.
  const char* rounds_env = std::getenv("HALVON_BENCH_ROUNDS");
  const int kRounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 7;
  std::vector<double> plain_times, relay_times;
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (round % 2 == 0)) {
        long lines = 0;
        double plain = plain_reader_seconds(lines);
        plain_times.push_back(plain);
        std::printf("round %d: plain line reader %ld lines in %.3f s\n", round + 1, lines, plain);
      } else {
        CountingSink sink;
        double relay = relay_seconds(sink);
        if (sink.tokens_ < kEvents) relay = 1e9;
        relay_times.push_back(relay);
        std::printf("round %d: relay %ld events in %.3f s\n", round + 1, sink.tokens_.load(), relay);
      }
    }
  }
  double plain = median(plain_times), relay = median(relay_times);
  double relay_rate = kEvents / relay;
  std::printf("median send to complete: plain %.3f s, relay %.3f s (%.2fx); relay %.0f events/s\n", plain,
              relay, relay / plain, relay_rate);
  bool ok = relay_rate >= kMinEventsPerSecond && relay <= kTargetRatio * plain;
  std::printf(
      "FIGURE {\"figure\": \"relay, 200,000 token events, send to complete (anchor: plain line reader) "
      "(s)\", "
      "\"ours\": %.4f, \"anchor\": %.4f, \"ratio\": %.2f, \"target\": \"<= 1.3x and >= 100k events/s\", "
      "\"met\": %s}\n",
      relay, plain, relay / plain, ok ? "true" : "false");
  std::printf("%s: need >= %.0f events/s and at most %.1f times the plain reader's time\n",
              ok ? "PASS" : "FAIL", kMinEventsPerSecond, kTargetRatio);
  return ok ? 0 : 1;
}
