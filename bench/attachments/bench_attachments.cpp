// Attachment parsing, each figure beside its anchor from the same run:
//   - the MD5 content key of a 1 GiB file against `md5sum` on the same file (target: >= 0.9x);
//   - a cache hit of the parse command's pipeline (target: <= 5 ms);
//   - parsing a 50 MB text file end to end (read, chunks, summary, cache write) in MB/s, against
//     `wc -l` on the same file as the floor.
//
// Usage: bench_attachments [MiB for the MD5 file]   (default 1024)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "attachments/pipeline.hpp"
#include "attachments/sources.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double time_command(const std::string& cmd) {
  auto t = Clock::now();
  if (std::system((cmd + " > /dev/null").c_str()) != 0) return -1;
  return seconds_since(t);
}

void write_file(const fs::path& p, std::size_t bytes, bool text) {
  std::ofstream out(p, std::ios::binary);
  std::string block;
  unsigned seed = 12345;
  for (int i = 0; block.size() < (1 << 20); ++i) {
    if (text) {
      block += (i % 40 == 0 ? "# Section " + std::to_string(i) + "\n\n" : "");
      block +=
          "Line " + std::to_string(i) + " of the quarterly figures: revenue, cost and margin by region.\n";
    } else {
      seed = seed * 1103515245 + 12345;
      block.push_back(static_cast<char>(seed >> 16));
    }
  }
  for (std::size_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  auto dir = fs::temp_directory_path() / ("halvon-bench-attach-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);

  auto big = dir / "big.bin";
  write_file(big, mib << 20, false);
  // Warm the page cache for both readers alike.
  time_command("cat '" + big.string() + "'");
  double md5sum = time_command("md5sum '" + big.string() + "'");
  auto t = Clock::now();
  auto key = attachments::file_md5_hex(big.string());
  double ours = seconds_since(t);
  double mb = static_cast<double>(mib) * 1.048576;
  std::printf("md5 %zu MiB: file_md5_hex %.0f MB/s, md5sum %.0f MB/s, ratio %.2f (target >= 0.90)%s\n", mib,
              mb / ours, mb / md5sum, md5sum / ours, key ? "" : " [failed]");
  fs::remove(big);

  auto text = dir / "notes.txt";
  write_file(text, 50'000'000, true);
  time_command("cat '" + text.string() + "'");
  double wc = time_command("wc -l '" + text.string() + "'");
  nlohmann::json attachment{{"name", "notes.txt"}, {"path", text.string()}};
  t = Clock::now();
  auto fresh = attachments::parse_attachment_for_context_impl(attachment, text.string());
  double parse = seconds_since(t);
  std::printf("parse 50 MB text: %.0f MB/s end to end, wc -l %.0f MB/s (floor)%s\n", 50.0 / parse, 50.0 / wc,
              fresh ? "" : (" [failed: " + fresh.error().message + "]").c_str());

  const int rounds = 20;
  double worst = 0;
  for (int i = 0; i < rounds; ++i) {
    t = Clock::now();
    auto hit = attachments::parse_attachment_for_context_impl(attachment, text.string());
    double ms = seconds_since(t) * 1000;
    worst = std::max(worst, ms);
    if (!hit || !(*hit)["fromCache"].get<bool>()) std::printf("cache hit failed\n");
  }
  std::printf("cache hit (50 MB text, key hashing included): worst of %d %.2f ms (target <= 5 ms)\n", rounds,
              worst);

  auto small = dir / "small.txt";
  write_file(small, 200'000, true);
  nlohmann::json small_attachment{{"name", "small.txt"}, {"path", small.string()}};
  (void)attachments::parse_attachment_for_context_impl(small_attachment, small.string());
  worst = 0;
  for (int i = 0; i < rounds; ++i) {
    t = Clock::now();
    (void)attachments::parse_attachment_for_context_impl(small_attachment, small.string());
    worst = std::max(worst, seconds_since(t) * 1000);
  }
  std::printf("cache hit (200 KB text): worst of %d %.2f ms (target <= 5 ms)\n", rounds, worst);
  fs::remove_all(dir);
  return 0;
}
