// write_log throughput on one thread for records of about 300 bytes, rotation and retention
// included, next to spdlog's synchronous basic file sink writing the same lines.
//
// Usage: bench_log_throughput [records]   (default 200000, about 60 MB: a dozen rotations)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "logging/log_config.hpp"
#include "logging/log_files.hpp"
#include "logging/logging.hpp"
#include "logging/record.hpp"

#ifdef HALVON_BENCH_WITH_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTargetPerSecond = 50'000;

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

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 200'000;
  std::string pattern = (fs::temp_directory_path() / "halvon-log-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("USERPROFILE");
  logging::set_runtime_log_config(true, {"audit", "error", "warn", "info"});

  const std::string sample =
      logging::format_log_line(sample_record(100000), "info", std::chrono::system_clock::now());
  std::printf("record: %zu bytes per line, %ld records\n", sample.size() + 1, records);

  auto start = Clock::now();
  for (long i = 0; i < records; ++i) {
    if (auto r = logging::write_log(sample_record(i)); !r) {
      std::fprintf(stderr, "write_log failed: %s\n", r.error().c_str());
      return 1;
    }
  }
  double ours = seconds_since(start);
  double ours_rate = static_cast<double>(records) / ours;
  auto files = logging::collect_parsed_log_files(home / logging::app_data_dir_name() / "logs");
  std::printf("write_log:        %10.0f records/s (%.2f s, %zu files kept)\n", ours_rate, ours,
              files ? files->size() : 0);

  int status = ours_rate >= kTargetPerSecond ? 0 : 1;
#ifdef HALVON_BENCH_WITH_SPDLOG
  {
    // The same lines, formatted in advance so that only the sink's work is measured on that side.
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(records));
    for (long i = 0; i < records; ++i)
      lines.push_back(logging::format_log_line(sample_record(i), "info", std::chrono::system_clock::now()));
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((home / "spdlog.log").string(), true);
    spdlog::logger logger("bench", sink);
    logger.set_pattern("%v");
    start = Clock::now();
    for (const auto& line : lines) logger.info(line);
    logger.flush();
    double theirs = seconds_since(start);
    double theirs_rate = static_cast<double>(records) / theirs;
    std::printf("spdlog basic sink: %10.0f records/s (%.2f s)\n", theirs_rate, theirs);
    std::printf("ratio write_log / spdlog: %.3f\n", ours_rate / theirs_rate);
  }
#endif
  std::printf("target %.0f records/s on one thread: %s\n", kTargetPerSecond, status == 0 ? "met" : "NOT met");
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}
