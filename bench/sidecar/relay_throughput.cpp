// Relay throughput of the engine's stdout: 200,000 token events of about 100 bytes, recorded once
// from the fake engine and then replayed into a pipe as fast as the pipe takes them, so that the
// figure is the relay's own cost and not how fast node prints. The relay must deliver them to
// the event sink at 100,000 events/s or more, and within 1.5 times the time of a lean relay
// (lean_relay.hpp: reads as much as the pipe holds, splits, checks UTF-8 and JSON, wraps each
// event) fed by the same replay, measured in the same run. Beside it, for reference, a plain
// line reader (reads and finds each line end, nothing more). Each is timed from the replay's
// first write to the last token event counted (send to complete).
// HALVON_BENCH_ROUNDS sets the number of rounds (default 7).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/rounds.hpp"
#include "lean_relay.hpp"
#include "sidecar/child_process.hpp"
#include "sidecar/runtime_location.hpp"
#include "sidecar/stream_tasks.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEvents = 200000;
constexpr double kMinEventsPerSecond = 100000;
constexpr double kTargetRatio = 1.5;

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
  // Read once the reader thread has been joined; counted as plainly as the lean relay counts.
  long tokens_ = 0;
  Clock::time_point last_token_;
  long bytes_ = 0;

 private:
  void take(std::string_view event, const std::string& item) {
    if (event == "sidecar:token") {
      bytes_ += static_cast<long>(item.size());
      if (++tokens_ == kEvents) last_token_ = Clock::now();
    }
  }
};

std::vector<std::string> engine_env() {
  std::vector<std::string> env = {"FAKE_ENGINE_FLOOD=" + std::to_string(kEvents)};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

// Runs the flooding fake engine once and keeps what it printed: its start line and every token.
std::string record_flood() {
  auto child = sidecar::EngineChild::spawn(sidecar::find_node_binary(""), {HALVON_FAKE_ENGINE}, engine_env());
  if (!child) {
    std::fprintf(stderr, "cannot start the fake engine: %s\n", child.error().message.c_str());
    std::exit(2);
  }
  int fd = child->take_stdout();
  ::close(child->take_stderr());
  std::string recorded;
  long lines = 0;
  static char buf[64 << 10];
  ssize_t n;
  while (lines < kEvents + 1 && (n = ::read(fd, buf, sizeof buf)) > 0) {
    for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + n - p))); ++p) ++lines;
    recorded.append(buf, static_cast<std::size_t>(n));
  }
  child->kill();
  ::close(fd);
  if (lines < kEvents + 1) {
    std::fprintf(stderr, "the fake engine printed %ld lines, not %d\n", lines, kEvents + 1);
    std::exit(2);
  }
  return recorded;
}

// Writes the recording into a new pipe from a thread of its own, as fast as the reader drains it,
// and closes the pipe after the last byte. `began` is taken just before the first write.
class Replay {
 public:
  explicit Replay(const std::string& recorded) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      std::perror("pipe2");
      std::exit(2);
    }
    read_fd_ = fds[0];
    writer_ = std::thread([this, &recorded, out = fds[1]] {
      began_ = Clock::now();
      started_.store(true, std::memory_order_release);
      started_.notify_all();
      const char* p = recorded.data();
      std::size_t left = recorded.size();
      while (left > 0) {
        ssize_t w = ::write(out, p, left);
        if (w <= 0) break;
        p += w;
        left -= static_cast<std::size_t>(w);
      }
      ::close(out);
    });
  }
  ~Replay() {
    // A reader that stopped early makes the writer's next write fail (SIGPIPE is ignored).
    if (read_fd_ >= 0) ::close(read_fd_);
    writer_.join();
  }
  int fd() const { return read_fd_; }
  // For a reader that closes the descriptor itself.
  int release_fd() { return std::exchange(read_fd_, -1); }
  Clock::time_point began() {
    started_.wait(false, std::memory_order_acquire);
    return began_;
  }

 private:
  int read_fd_ = -1;
  std::atomic<bool> started_{false};
  Clock::time_point began_;
  std::thread writer_;
};

double plain_reader_seconds(const std::string& recorded, long& lines) {
  Replay replay(recorded);
  static char buf[64 << 10];  // what a pipe holds by default
  lines = 0;
  ssize_t n;
  while ((n = ::read(replay.fd(), buf, sizeof buf)) > 0) {
    for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + n - p))); ++p) ++lines;
    if (lines >= kEvents + 1) break;  // the start line and every token line
  }
  auto done = Clock::now();
  return std::chrono::duration<double>(done - replay.began()).count();
}

double lean_relay_seconds(const std::string& recorded, long& events) {
  Replay replay(recorded);
  events = 0;
  Clock::time_point last_token;
  lean::relay(replay.fd(), [&](std::string_view event, std::string&& item) {
    if (event == "token" && !item.empty() && ++events == kEvents) last_token = Clock::now();
  });
  if (events < kEvents) return 1e9;
  return std::chrono::duration<double>(last_token - replay.began()).count();
}

double relay_seconds(const std::string& recorded, long& events) {
  CountingSink sink;
  Replay replay(recorded);
  auto queue = std::make_shared<sidecar::LineQueue>(sidecar::kStdinQueueCapacity);
  auto exit = std::make_shared<sidecar::ExitSignal>();
  double reader_cpu = 0;
  {
    // A stop token as the engine host gives its readers, so the reader waits in poll() as it does
    // there; it ends at the replay's end of file.
    std::jthread reader([&](std::stop_token stop) {
      sidecar::run_stdout_reader(replay.release_fd(), sink, sidecar::StdinSender(queue), exit, false,
                                 static_cast<uint32_t>(::getpid()), stop);
      timespec ts{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      reader_cpu = ts.tv_sec + ts.tv_nsec / 1e9;
    });
    reader.join();  // before the jthread's destructor would ask it to stop
  }
  std::printf("relay thread cpu time: %.3f s\n", reader_cpu);
  events = sink.tokens_;
  if (events < kEvents) return 1e9;
  return std::chrono::duration<double>(sink.last_token_ - replay.began()).count();
}

}  // namespace

int main() {
  // Interleaved rounds with the order flipped every round, compared by their medians, so that a
  // burst of load elsewhere on the machine neither decides the outcome nor favours one side. Each
  // side is timed from the replay's first write to its last token (send to complete), which,
  // unlike a rate per read, does not swing with how the pipe chunks the lines.
  const char* rounds_env = std::getenv("HALVON_BENCH_ROUNDS");
  const int kRounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 7;
  std::signal(SIGPIPE, SIG_IGN);
  const std::string recorded = record_flood();
  std::printf("recorded flood: %zu bytes\n", recorded.size());
  // Each side runs one replay and answers its time and how many lines or events it counted.
  auto side = [&](const char* name, const char* counted, double (*run)(const std::string&, long&)) {
    return bench::Contender{name, [=, &recorded](int round) {
                              long count = 0;
                              double seconds = run(recorded, count);
                              std::printf("round %d: %s %ld %s in %.3f s\n", round + 1, name, count, counted,
                                          seconds);
                              return seconds;
                            }};
  };
  std::vector<bench::Contender> contenders = {
      side("relay", "events", relay_seconds),
      side("lean relay", "events", lean_relay_seconds),
      side("plain line reader", "lines", plain_reader_seconds),
  };
  auto samples = bench::interleaved(contenders, kRounds, 1);
  double relay = bench::median(samples[0]), lean = bench::median(samples[1]),
         plain = bench::median(samples[2]);
  double relay_rate = kEvents / relay;
  std::printf(
      "median send to complete: relay %.3f s, lean relay %.3f s (%.2fx), plain reader %.3f s (%.2fx); relay "
      "%.0f events/s\n",
      relay, lean, relay / lean, plain, relay / plain, relay_rate);
  bool ok = relay_rate >= kMinEventsPerSecond && relay <= kTargetRatio * lean;
  bench::figure(
      "relay, 200,000 recorded token events replayed, send to complete (anchor: lean relay: split, UTF-8 and "
      "JSON checked, wrapped) (s)",
      relay, lean, "<= 1.5x and >= 100k events/s", ok, {samples[0], samples[1]});
  bench::reported(
      "relay, 200,000 recorded token events replayed, send to complete (anchor: plain line reader, lines "
      "found only) (s)",
      relay, plain);
  std::printf("%s: need >= %.0f events/s and at most %.1f times the lean relay's time\n",
              ok ? "PASS" : "FAIL", kMinEventsPerSecond, kTargetRatio);
  return ok ? 0 : 1;
}
