// Attachment parsing, each figure beside its anchor from the same run, both sides in this process,
// interleaved round by round with the order flipped every round, medians:
//   - the MD5 content key of a 1 GiB file against a plain loop hashing the same file with the
//     same library (target: >= 0.9x);
//   - a cache hit of the parse command's pipeline, against finding the entry by the file's
//     identity and reading its meta.json (target: <= 2 ms at any size);
//   - parsing a 50 MB text file end to end (read, key, chunks, summary, cache write) in MB/s,
//     against a floor parser that writes the same files from one read (target: >= 0.8x). Each
//     round parses new content, so neither side finds anything cached.
//
// Usage: bench_attachments [MiB for the MD5 file] [rounds]   (default 1024 and 6)
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "attachments/cache.hpp"
#include "attachments/pipeline.hpp"
#include "attachments/sources.hpp"
#include "bench/rounds.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The floor of the MD5 figure: the file read in 1 MiB blocks and hashed with the same library.
std::string plain_md5(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

// The floor parser: one read that hashes as it goes, then the same content.md, chunks.json and
// meta.json written the same durable way, with chunks built as plain text in one pass.
struct FloorParse {
  std::string key, content, chunks;
};

bool floor_parse(const fs::path& file, const fs::path& out_dir, FloorParse& out) {
  // Fresh buffers every round, like a parse that runs once: the last round's are released first.
  // (Assigning empty strings would keep their capacity and spare the floor the page faults that
  // every new 50 MB buffer costs.)
  {
    FloorParse fresh;
    std::swap(out, fresh);
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  ::fstat(fd, &st);
  // The file is read straight into its place in content.md, after the heading, into memory that
  // is not cleared first: the least work that yields the same text (no zero fill, no copy).
  const std::string head = "# " + file.filename().string() + "\n\n";
  const auto size = static_cast<std::size_t>(st.st_size);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::size_t done = 0;
  out.content.resize_and_overwrite(head.size() + size, [&](char* p, std::size_t n) {
    std::memcpy(p, head.data(), head.size());
    char* body = p + head.size();
    for (ssize_t got;
         done < size && (got = ::read(fd, body + done, std::min<std::size_t>(size - done, 1 << 18))) > 0;) {
      EVP_DigestUpdate(ctx, body + done, static_cast<std::size_t>(got));
      done += static_cast<std::size_t>(got);
    }
    return head.size() + done;
  });
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  out.key.clear();
  for (unsigned i = 0; i < len; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    out.key += b;
  }
  {
    std::string_view bytes = std::string_view(out.content).substr(head.size());
    if (!core::text::is_valid(bytes)) return false;
    std::string_view body = core::text::trim(bytes);
    // Trimming moves the text only when it starts with white space (rare): otherwise it only
    // shortens it.
    const auto lead = static_cast<std::size_t>(body.data() - bytes.data());
    if (lead > 0) std::memmove(out.content.data() + head.size(), body.data(), body.size());
    out.content.resize(head.size() + body.size());
  }
  const std::string_view md = out.content;
  // Chunks: lines trimmed; headings start a chunk; a blank line closes one past 899 characters,
  // any line past 1199.
  out.chunks.clear();
  out.chunks.reserve(md.size() + md.size() / 8);
  std::string heading, text;
  std::size_t count = 0, index = 0;
  auto close = [&] {
    if (!text.empty()) {
      out.chunks += index == 0 ? "[\n  {\n    \"heading\": " : ",\n  {\n    \"heading\": ";
      if (heading.empty())
        out.chunks += "null";
      else
        core::text::append_json_string(out.chunks, heading);
      out.chunks += ",\n    \"index\": " + std::to_string(index++) + ",\n    \"text\": ";
      core::text::append_json_string(out.chunks, text);
      out.chunks += "\n  }";
    }
    text.clear();
    count = 0;
  };
  for (std::size_t start = 0; start <= md.size();) {
    std::size_t nl = md.find('\n', start);
    std::string_view line =
        md.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::text::trim(line);
    if (line.empty()) {
      if (count > 899) close();
    } else if (line.starts_with('#')) {
      close();
      std::string_view h = line;
      while (h.starts_with('#')) h.remove_prefix(1);
      heading = core::text::trim(h);
    } else {
      count += core::text::scalar_count(line);
      if (!text.empty()) text += '\n';
      text += line;
      if (count > 1199) close();
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  close();
  out.chunks += index == 0 ? "[]" : "\n]";
  nlohmann::json meta{{"cacheKey", out.key},
                      {"fileHash", out.key},
                      {"fromCache", false},
                      {"name", file.filename().string()},
                      {"outline", attachments::markdown_outline(md)},
                      {"parser", "native-text"},
                      {"status", "ready"},
                      {"summary", attachments::markdown_summary(md)}};
  fs::create_directories(out_dir);
  return core::write_file_atomically(out_dir / "content.md", out.content, 0600) &&
         core::write_file_atomically(out_dir / "chunks.json", out.chunks, 0600) &&
         core::write_file_atomically(out_dir / "meta.json", meta.dump(2), 0600);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, std::size_t bytes, bool text, int variant = 0) {
  std::ofstream out(p, std::ios::binary);
  std::string block = variant ? "Variant " + std::to_string(variant) + "\n" : std::string();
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

// Runs `ours` and `floor` once per round (seconds each), the order flipped every round; answers
// their medians. `before(r)` prepares round r, off both clocks.
std::pair<double, double> interleaved(int rounds, const std::function<void(int)>& ours,
                                      const std::function<void(int)>& floor,
                                      const std::function<void(int)>& before = {}) {
  int prepared = -1;
  auto timed = [&](const std::function<void(int)>& work) {
    return [&, work](int r) {
      if (before && prepared != r) before(prepared = r);
      auto t = Clock::now();
      work(r);
      return seconds_since(t);
    };
  };
  auto samples = bench::interleaved({{"ours", timed(ours)}, {"anchor", timed(floor)}}, rounds);
  return {median(samples[0]), median(samples[1])};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 6;  // even: each side goes first equally often
  auto dir = fs::temp_directory_path() / ("halvon-bench-attach-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  bool ok = true;

  auto big = dir / "big.bin";
  write_file(big, mib << 20, false);
  (void)plain_md5(big);  // the page cache warmed for both alike
  std::string ours_key, floor_key;
  auto [md5_ours, md5_floor] = interleaved(
      rounds,
      [&](int) {
        auto key = attachments::file_md5_hex(big.string());
        ours_key = key ? *key : "";
      },
      [&](int) { floor_key = plain_md5(big); });
  bool same_key = !ours_key.empty() && ours_key == floor_key;
  double mb = static_cast<double>(mib) * 1.048576;
  std::printf("md5 %zu MiB: file_md5_hex %.0f MB/s, plain loop %.0f MB/s, ratio %.2f (target >= 0.90)%s\n",
              mib, mb / md5_ours, mb / md5_floor, md5_floor / md5_ours, same_key ? "" : " [keys differ]");
  bench::figure("MD5 content key, MB/s (anchor: plain read + EVP loop in process)", mb / md5_ours,
                mb / md5_floor, ">= 0.9x", same_key && md5_floor / md5_ours >= 0.9);
  fs::remove(big);

  // Parse: new content every round, so the key, the cache entry and the floor's work are new.
  auto text = dir / "notes.txt";
  auto floor_dir = dir / "floor";
  FloorParse floor_out;
  bool same_outputs = true;
  std::optional<core::Expected<nlohmann::json>> last;
  auto [parse_ours, parse_floor] = interleaved(
      rounds,
      [&](int) {
        nlohmann::json attachment{{"name", "notes.txt"}, {"path", text.string()}};
        last = attachments::parse_attachment_for_context_impl(attachment, text.string());
      },
      [&](int r) {  // a new folder every round, as each round's content makes a new cache entry
        same_outputs = floor_parse(text, floor_dir / std::to_string(r), floor_out) && same_outputs;
      },
      [&](int r) {
        write_file(text, 50'000'000, true, r + 1);
        (void)read_text(text);  // in the page cache for both
        // ... and on disk, so that neither side waits for its write-back.
        if (int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
          (void)::fsync(fd);
          ::close(fd);
        }
      });
  if (!last || !*last) {
    std::printf("parse failed: %s\n", last && !*last ? last->error().message.c_str() : "not run");
    same_outputs = false;
  } else {
    auto entry = attachments::parsed_attachment_cache_root() / (**last)["fileHash"].get<std::string>();
    same_outputs = same_outputs && (**last)["fileHash"] == floor_out.key &&
                   read_text(entry / "content.md") == floor_out.content &&
                   read_text(entry / "chunks.json") == floor_out.chunks;
  }
  std::printf(
      "parse 50 MB text: %.1f MB/s end to end, floor parser %.1f MB/s, ratio %.2f (target >= 0.80)%s\n",
      50.0 / parse_ours, 50.0 / parse_floor, parse_floor / parse_ours,
      same_outputs ? "" : " [outputs differ]");
  bench::figure("50 MB text attachment parse, MB/s (anchor: floor parser with the same outputs)",
                50.0 / parse_ours, 50.0 / parse_floor, ">= 0.8x",
                same_outputs && parse_floor / parse_ours >= 0.8);
  ok = ok && same_key && same_outputs;
  nlohmann::json attachment{{"name", "notes.txt"}, {"path", text.string()}};
  auto& fresh = *last;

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
  const int hit_rounds = 21;
  auto hit_samples = bench::interleaved({{"cache hit",
                                          [&](int) {
                                            auto t = Clock::now();
                                            auto hit = attachments::parse_attachment_for_context_impl(
                                                attachment, text.string());
                                            double ms = bench::ms_since(t);
                                            if (!hit || !(*hit)["fromCache"].get<bool>())
                                              std::printf("cache hit failed\n");
                                            return ms;
                                          }},
                                         {"stat + meta.json",
                                          [&](int) {
                                            auto t = Clock::now();
                                            bool read = floor_once();
                                            double ms = bench::ms_since(t);
                                            if (!read) std::printf("floor read failed\n");
                                            return ms;
                                          }}},
                                        hit_rounds);
  const std::vector<double>& hits = hit_samples[0];
  const std::vector<double>& floors = hit_samples[1];
  std::printf(
      "cache hit (50 MB text, key by file identity): median %.3f ms, worst %.3f ms; stat + meta.json %.3f ms "
      "(target <= 2 ms)\n",
      median(hits), *std::max_element(hits.begin(), hits.end()), median(floors));
  bench::figure("attachment cache hit, 50 MB (anchor: stat + meta.json) (ms)", median(hits), median(floors),
                "<= 2 ms", median(hits) <= 2);
  double worst = 0;

  auto small = dir / "small.txt";
  write_file(small, 200'000, true);
  nlohmann::json small_attachment{{"name", "small.txt"}, {"path", small.string()}};
  (void)attachments::parse_attachment_for_context_impl(small_attachment, small.string());
  worst = 0;
  for (int i = 0; i < hit_rounds; ++i) {
    auto t = Clock::now();
    (void)attachments::parse_attachment_for_context_impl(small_attachment, small.string());
    worst = std::max(worst, seconds_since(t) * 1000);
  }
  std::printf("cache hit (200 KB text): worst of %d %.2f ms (target <= 5 ms)\n", hit_rounds, worst);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
