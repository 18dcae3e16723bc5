// Attachment parsing, each figure beside its anchor from the same run:
//   - the MD5 content key of a 1 GiB file against `md5sum` on the same file (target: >= 0.9x);
//   - a cache hit of the parse command's pipeline, against finding the entry by the file's
//     identity and reading its meta.json, interleaved (target: <= 2 ms at any size);
//   - parsing a 50 MB text file end to end (read, chunks, summary, cache write) in MB/s, against
//     `wc -l` on the same file as the floor.
//
// Usage: bench_attachments [MiB for the MD5 file]   (default 1024)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "attachments/cache.hpp"
#include "attachments/pipeline.hpp"
#include "attachments/sources.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  auto m = xs.size() / 2;
  return xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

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

  // A file the user attaches again was written well before: wait until its last change is
  // older than the window in which a remembered content key is not trusted.
  ::sleep(3);
  (void)attachments::parse_attachment_for_context_impl(attachment, text.string());
  auto meta = attachments::parsed_attachment_cache_root() /
              (fresh ? (*fresh)["fileHash"].get<std::string>() : "") / "meta.json";
  // The floor: find the entry by the file's identity (one stat) and read its meta.json.
  auto floor_once = [&] {
    struct stat st {};
    ::stat(text.c_str(), &st);
    std::ifstream in(meta, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return nlohmann::json::parse(bytes, nullptr, false).is_object() && st.st_size > 0;
  };
  const int rounds = 21;
  std::vector<double> hits, floors;
  for (int i = 0; i < rounds; ++i) {
    // Interleaved, the order flipped every round.
    for (int turn = 0; turn < 2; ++turn) {
      bool ours_now = (turn == 0) == (i % 2 == 0);
      t = Clock::now();
      if (ours_now) {
        auto hit = attachments::parse_attachment_for_context_impl(attachment, text.string());
        hits.push_back(seconds_since(t) * 1000);
        if (!hit || !(*hit)["fromCache"].get<bool>()) std::printf("cache hit failed\n");
      } else {
        if (!floor_once()) std::printf("floor read failed\n");
        floors.push_back(seconds_since(t) * 1000);
      }
    }
  }
  std::printf(
      "cache hit (50 MB text, key by file identity): median %.3f ms, worst %.3f ms; stat + meta.json %.3f ms "
      "(target <= 2 ms)\n",
      median(hits), *std::max_element(hits.begin(), hits.end()), median(floors));
  std::printf(
      "FIGURE {\"figure\": \"attachment cache hit, 50 MB (anchor: stat + meta.json) (ms)\", \"ours\": %.4f, "
      "\"anchor\": %.4f, \"ratio\": %.2f, \"target\": \"<= 2 ms\", \"met\": %s}\n",
      median(hits), median(floors), median(hits) / median(floors), median(hits) <= 2 ? "true" : "false");
  double worst = 0;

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
