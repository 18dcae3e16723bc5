// Relay throughput of the engine's stdout: the fake engine prints 200,000 token events of about
// 100 bytes; they must reach the event sink at 100,000 events/s or more, and at no less than half
// the rate of a plain line reader on the same kind of pipe, measured in the same run.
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

class CountingSink final : public core::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (!started_) {
      first_event_ = Clock::now();
      started_ = true;
    }
    if (event == "sidecar:token") {
      bytes_ += payload.size();
      ++tokens_;
    }
  }
  void request_exit(int) override {}
  void activate_main_window() override {}
  bool has_main_window() const override { return false; }
  std::atomic<long> tokens_{0};
  std::atomic<bool> started_{false};
  Clock::time_point first_event_;
  long bytes_ = 0;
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
  char buf[8192];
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

}  // namespace

int main() {
  // Best of three rounds, interleaved, so that a burst of load elsewhere on the machine does not
  // decide the outcome.
  constexpr int kRounds = 3;
  double plain_rate = 0, relay_rate = 0;
  for (int round = 0; round < kRounds; ++round) {
    long lines = 0;
    double plain = plain_reader_seconds(lines);
    CountingSink sink;
    double relay = relay_seconds(sink);
    std::printf(
        "round %d: plain line reader %ld lines in %.3f s = %.0f lines/s; relay %ld events in %.3f s = %.0f "
        "events/s\n",
        round + 1, lines, plain, kEvents / plain, sink.tokens_.load(), relay, sink.tokens_ / relay);
    plain_rate = std::max(plain_rate, kEvents / plain);
    relay_rate = std::max(relay_rate, sink.tokens_ / relay);
  }
  std::printf("best: plain %.0f lines/s, relay %.0f events/s (%.0f%% of plain)\n", plain_rate, relay_rate,
              100.0 * relay_rate / plain_rate);
  bool ok = relay_rate >= kMinEventsPerSecond && relay_rate >= plain_rate / 2;
  std::printf("%s: need >= %.0f events/s and >= 50%% of plain\n", ok ? "PASS" : "FAIL", kMinEventsPerSecond);
  return ok ? 0 : 1;
}
