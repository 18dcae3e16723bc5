// write_log throughput on one thread for records of about 300 bytes, rotation and retention
// included, beside two anchors in the same run that do the same work inside their clock (building
// the same record, formatting the same JSON line, writing it):
//   - a plain writer: one write(2) per record to a file it keeps open, a new file every 5 MiB;
//   - spdlog's rotating file sink (5 MiB, three files kept) flushed after every record, so that
//     each record is on disk when the call returns, as ours is.
// Interleaved rounds, the order flipped every other round; the figures are medians over the rounds.
//
// Usage: bench_log_throughput [records per round] [rounds]   (default 40000 and 21)
//   targets: write_log >= 0.95 x the plain writer and >= 0.8 x spdlog flushing every record.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/rounds.hpp"
#include "logging/log_config.hpp"
#include "logging/log_files.hpp"
#include "logging/logging.hpp"
#include "logging/record.hpp"

#ifdef HALVON_BENCH_WITH_SPDLOG
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr double kPlainTarget = 0.95;
constexpr double kSpdlogTarget = 0.8;

logging::LogInput sample_record(long i) {
  logging::LogInput in;
  in.level = "info";
  in.source = "halvon-desktop";
  in.component = "sidecar-manager";
  in.event = "sidecar.info";
  in.message = "Engine line relayed to the page after the request, sequence " + std::to_string(i);
  in.sessionId = "3f2b8c1e-9a4d-4b7e-8c21-5d6f7a8b9c0d";
  in.data = {{"durationMs", 12.5}, {"bytes", 4096}, {"apiKey", "sk-not-a-real-key"}};
  return in;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_ours(long records, long& seq) {
  auto start = Clock::now();
  for (long i = 0; i < records; ++i) {
    if (auto r = logging::write_log(sample_record(seq++)); !r) {
      std::fprintf(stderr, "write_log failed: %s\n", r.error().message.c_str());
      std::exit(1);
    }
  }
  return static_cast<double>(records) / seconds_since(start);
}

// The floor: the same record and line, one write(2) each, a new file when 5 MiB are full.
class PlainWriter {
 public:
  explicit PlainWriter(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }
  ~PlainWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  double run(long records, long& seq) {
    auto start = Clock::now();
    for (long i = 0; i < records; ++i) {
      logging::LogInput in = sample_record(seq++);
      std::string level = logging::normalize_level(in.level.value_or(""));
      std::string line = logging::format_log_line(std::move(in), level, std::chrono::system_clock::now());
      line += '\n';
      if (fd_ < 0 || size_ + line.size() > 5u * 1024 * 1024) open_next();
      if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(1);
      size_ += line.size();
    }
    return static_cast<double>(records) / seconds_since(start);
  }

 private:
  void open_next() {
    if (fd_ >= 0) ::close(fd_);
    fs::path p = dir_ / ("plain-" + std::to_string(files_++ % 3) + ".log");
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) std::exit(1);
    size_ = 0;
  }
  fs::path dir_;
  int fd_ = -1;
  std::size_t size_ = 0;
  long files_ = 0;
};

void print_figure(const char* figure, double ours, double anchor, double target) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, ">= %.2fx", target);
  bench::figure(figure, ours, anchor, wanted, ours >= target * anchor);
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 40'000;
  // A write(2) a record on every side: a round's rate swings with the machine's scheduling of
  // those calls, so enough rounds are run to keep the medians steady from run to run.
  int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  std::string pattern = (fs::temp_directory_path() / "halvon-log-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("USERPROFILE");
  logging::set_runtime_log_config(true, {"audit", "error", "warn", "info"});

  const std::string sample =
      logging::format_log_line(sample_record(100000), "info", std::chrono::system_clock::now());
  std::printf("record: %zu bytes per line, %ld records per round, %d rounds\n", sample.size() + 1, records,
              rounds);

  long seq = 0;
  PlainWriter plain(home / "plain");
  std::vector<bench::Contender> sides;
  sides.push_back({"write_log", [&](int) { return run_ours(records, seq); }});
  sides.push_back({"plain writer", [&](int) { return plain.run(records, seq); }});
#ifdef HALVON_BENCH_WITH_SPDLOG
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
      (home / "spdlog" / "spdlog.log").string(), 5u * 1024 * 1024, 3);
  spdlog::logger logger("bench", sink);
  logger.set_pattern("%v");
  logger.flush_on(spdlog::level::trace);
  sides.push_back({"spdlog, flush per record", [&](int) {
                     auto start = Clock::now();
                     for (long i = 0; i < records; ++i) {
                       logging::LogInput in = sample_record(seq++);
                       std::string level = logging::normalize_level(in.level.value_or(""));
                       logger.info(
                           logging::format_log_line(std::move(in), level, std::chrono::system_clock::now()));
                     }
                     return static_cast<double>(records) / seconds_since(start);
                   }});
#endif
  auto rates = bench::interleaved(sides, rounds);
  auto files = logging::collect_parsed_log_files(home / logging::app_data_dir_name() / "logs");
  for (std::size_t i = 0; i < sides.size(); ++i)
    std::printf("%-26s %10.0f records/s median\n", sides[i].name.c_str(), bench::median(rates[i]));
  std::printf("write_log kept %zu files\n", files ? files->size() : 0);
  double ours_rate = bench::median(rates[0]);
  double plain_rate = bench::median(rates[1]);
  bool met = ours_rate >= kPlainTarget * plain_rate;
  print_figure("log writer, records/s (anchor: plain one-write-per-record writer)", ours_rate, plain_rate,
               kPlainTarget);
#ifdef HALVON_BENCH_WITH_SPDLOG
  double spdlog_rate = bench::median(rates[2]);
  met = met && ours_rate >= kSpdlogTarget * spdlog_rate;
  print_figure("log writer, records/s (anchor: spdlog rotating sink, flush per record)", ours_rate,
               spdlog_rate, kSpdlogTarget);
#endif
  int status = met ? 0 : 1;
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}
