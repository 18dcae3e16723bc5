// write_log throughput on one thread for records of about 300 bytes, rotation and retention
// included, side by side with spdlog's rotating file sink (5 MiB, three files kept) doing the same
// work inside its clock: building the same record, formatting the same JSON line, writing it.
// Rounds alternate which side goes first; the figures are medians over the rounds.
//
// Usage: bench_log_throughput [records per round] [rounds]   (default 40000 and 9)
//   target: write_log >= 180,000 records/s (median).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;

constexpr double kTargetPerSecond = 180'000;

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 40'000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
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
  std::vector<double> ours;
#ifdef HALVON_BENCH_WITH_SPDLOG
  std::vector<double> theirs;
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
      (home / "spdlog" / "spdlog.log").string(), 5u * 1024 * 1024, 3);
  spdlog::logger logger("bench", sink);
  logger.set_pattern("%v");
  auto run_theirs = [&] {
    auto start = Clock::now();
    for (long i = 0; i < records; ++i) {
      logging::LogInput in = sample_record(seq++);
      std::string level = logging::normalize_level(in.level.value_or(""));
      logger.info(logging::format_log_line(std::move(in), level, std::chrono::system_clock::now()));
    }
    logger.flush();
    return static_cast<double>(records) / seconds_since(start);
  };
#endif
  for (int r = 0; r < rounds; ++r) {
#ifdef HALVON_BENCH_WITH_SPDLOG
    if (r % 2 == 0) {
      ours.push_back(run_ours(records, seq));
      theirs.push_back(run_theirs());
    } else {
      theirs.push_back(run_theirs());
      ours.push_back(run_ours(records, seq));
    }
#else
    ours.push_back(run_ours(records, seq));
#endif
  }
  double ours_rate = median(ours);
  auto files = logging::collect_parsed_log_files(home / logging::app_data_dir_name() / "logs");
  std::printf("write_log (one write per record):    %10.0f records/s median (%zu files kept)\n", ours_rate,
              files ? files->size() : 0);
  int status = ours_rate >= kTargetPerSecond ? 0 : 1;
#ifdef HALVON_BENCH_WITH_SPDLOG
  double theirs_rate = median(theirs);
  std::printf("spdlog rotating sink (same JSON, buffered): %10.0f records/s median\n", theirs_rate);
  std::printf("ratio write_log / spdlog: %.3f\n", ours_rate / theirs_rate);
#endif
  std::printf("target %.0f records/s on one thread: %s\n", kTargetPerSecond, status == 0 ? "met" : "NOT met");
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}
