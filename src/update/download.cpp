#include "update/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/private_temp.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "update/log.hpp"
#include "update/progress.hpp"

namespace update {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kBlock = 65536;
constexpr int kPieceTries = 3;

std::string errno_text(int e) { return std::strerror(e); }

// A file we write; created or appended without following a link at its name.
class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile() { close(); }
  // Empties (create) or appends; 0666 before the umask.
  int open(const fs::path& p, bool append) {
    close();
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    fd_ = ::open(p.c_str(), flags, 0666);
    return fd_ < 0 ? errno : 0;
  }
  int write_all(const char* d, std::size_t n) { return core::write_all(fd_, std::string_view(d, n)).value(); }
  int close() {
    int rc = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) rc = errno;
    fd_ = -1;
    return rc;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::uint64_t parse_setting(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  std::string_view s = core::text::trim(v);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return fallback;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    unsigned d = static_cast<unsigned>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return fallback;
    n = n * 10 + d;
  }
  return n;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string pct_text(std::uint64_t bytes, std::uint64_t total) {
  double p =
      total == 0 ? 0.0 : std::min(static_cast<double>(bytes) / static_cast<double>(total) * 100.0, 100.0);
  return fixed(p, 1);
}

std::string mb_text(std::uint64_t bytes) { return fixed(static_cast<double>(bytes) / 1048576.0, 2); }

std::uint64_t tenth(std::uint64_t bytes, std::uint64_t total) {
  if (total == 0) return 0;
  unsigned __int128 product = static_cast<unsigned __int128>(bytes) * 100;
  std::uint64_t hundred = product > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(product);
  return std::min<std::uint64_t>(hundred / total, 100) / 10;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string attempt_text(std::uint32_t n) {
  return std::to_string(n) + "/" + std::to_string(kAttemptsPerCall);
}

void sleep_for(std::chrono::milliseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

core::Expected<void> finish(const fs::path& partial, const fs::path& cached) {
  std::error_code ec;
  if (fs::exists(cached, ec)) fs::remove(cached, ec);
  fs::rename(partial, cached, ec);
  if (ec) return core::fail(core::ErrorCode::io, "finalize temp installer file failed: " + ec.message());
  return {};
}

std::string error_excerpt(const std::string& body) {
  std::string text(core::text::trim(core::text::repaired(body)));
  return text.substr(0, core::text::offset_of_scalar(text, 300));
}

// ---- probe ----

struct Probe {
  bool qualifies = false;
  std::uint64_t total = 0;
};

bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

Probe probe_parallel_download(const UpdateHttpClient& client, const std::string& url) {
  Probe p;
  GetRequest req;
  req.url = url;
  req.range = "bytes=0-0";
  req.on_head = [](const HttpHead&) { return Sink::Stop; };
  auto got = http_get(client, req);
  if (!got || got->head.status != 206) return p;
  const std::string* cr = got->head.header("content-range");
  if (!cr || !visible_ascii(*cr)) return p;
  auto total = content_range_total(*cr);
  if (!total || *total < kParallelMinBytes) return p;
  // A 206 with a whole Content-Range already proves byte ranges; servers such as nginx send
  // Accept-Ranges only with full answers. When it is present it must still name bytes.
  const std::string* ar = got->head.header("accept-ranges");
  if (ar && (!visible_ascii(*ar) || core::text::ascii_lower(*ar).find("bytes") == std::string::npos))
    return p;
  p.qualifies = true;
  p.total = *total;
  return p;
}

// A ranged answer may leave out Content-Range; when it names one, it must start where we asked.
// Returns the header's text when it starts elsewhere.
std::optional<std::string> other_range_answered(const HttpHead& head, std::uint64_t first) {
  if (const std::string* cr = head.header("content-range")) {
    auto start = content_range_start(*cr);
    if (start && *start != first) return *cr;
  }
  return std::nullopt;
}

// ---- parallel mode ----

struct SharedTransfer {
  std::atomic<std::uint64_t> counter{0};
  std::atomic<bool> stop{false};
  std::mutex m;
  std::condition_variable cv;
};

fs::path segment_path(const fs::path& partial, std::size_t i) {
  return fs::path(partial.string() + ".seg-" + std::to_string(i));
}

// One try of one segment; the file is created on a 206 and must end with exactly the range.
core::Expected<void> segment_try(const UpdateHttpClient& client, const std::string& url, const fs::path& path,
                                 std::uint64_t first, std::uint64_t last, SharedTransfer& shared) {
  const std::string range = std::to_string(first) + ".." + std::to_string(last);
  const std::uint64_t expected = last - first + 1;
  std::optional<std::string> err;
  OutFile file;
  std::uint64_t received = 0;
  GetRequest req;
  req.url = url;
  req.range = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  req.on_head = [&](const HttpHead& head) {
    if (head.status != 206) {
      err = "segment download unexpected status=" + status_text(head.status) + " range=" + range;
      return Sink::Stop;
    }
    if (auto other = other_range_answered(head, first)) {
      err = "segment download answered another range=" + *other + " expected=" + range;
      return Sink::Stop;
    }
    if (int e = file.open(path, false)) {
      err = "create segment file failed: " + errno_text(e);
      return Sink::Stop;
    }
    return Sink::Continue;
  };
  req.on_data = [&](const char* d, std::size_t n) -> std::expected<Sink, std::string> {
    if (received + n > expected) {
      err = "segment download overran range=" + range + " expected=" + std::to_string(expected);
      return std::unexpected(*err);
    }
    if (int e = file.write_all(d, n)) {
      err = "write segment file failed: " + errno_text(e);
      return std::unexpected(*err);
    }
    received += n;
    shared.counter.fetch_add(n, std::memory_order_relaxed);
    return Sink::Continue;
  };
  auto got = http_get(client, req);
  if (!got)
    return core::fail(got.error().code,
                      "segment download request failed range=" + range + ": " + got.error().message);
  if (err) return core::fail(core::ErrorCode::network, *err);
  if (got->head.status != 206) {
    return core::fail(core::ErrorCode::network, "segment download unexpected status=" +
                                                    status_text(got->head.status) + " range=" + range);
  }
  if (got->body_error)
    return core::fail(core::ErrorCode::network, "read segment stream failed: " + *got->body_error);
  if (int e = file.close())
    return core::fail(core::ErrorCode::io, "write segment file failed: " + errno_text(e));
  if (received != expected) {
    return core::fail(core::ErrorCode::network, "segment download truncated range=" + range +
                                                    " expected=" + std::to_string(expected) +
                                                    " actual=" + std::to_string(received));
  }
  return {};
}

core::Expected<void> download_segment_with_retry(const UpdateHttpClient& client, const std::string& url,
                                                 const fs::path& path, std::uint64_t first,
                                                 std::uint64_t last, SharedTransfer& shared) {
  core::Error error;
  for (int k = 1; k <= kPieceTries; ++k) {
    std::uint64_t before = shared.counter.load();
    (void)before;
    auto r = segment_try(client, url, path, first, last, shared);
    if (r) return r;
    error = r.error();
    if (k < kPieceTries) {
      std::error_code ec;
      fs::remove(path, ec);
      sleep_for(download_timing().piece_retry_unit * k);
    }
  }
  return std::unexpected(std::move(error));
}

void progress_logger(SharedTransfer& shared, std::uint64_t total, std::uint32_t n) {
  std::uint64_t last_seen = 0;
  std::uint64_t last_tenth = 0;
  std::unique_lock lock(shared.m);
  while (!shared.stop.load()) {
    shared.cv.wait_for(lock, download_timing().progress_logger_period, [&] { return shared.stop.load(); });
    if (shared.stop.load()) break;
    std::uint64_t c = shared.counter.load();
    if (c == last_seen) continue;
    std::uint64_t t = tenth(c, total);
    if (t > last_tenth) {
      log_update_info("download_artifact_to_temp progress(parallel): attempt=" + attempt_text(n) + " " +
                      pct_text(c, total) + "% (" + mb_text(c) + "MB/" + mb_text(total) + "MB)");
      last_tenth = t;
    }
    last_seen = c;
  }
}

core::Expected<void> merge_segments(const fs::path& partial, std::size_t count) {
  OutFile out;
  if (int e = out.open(partial, false))
    return core::fail(core::ErrorCode::io, "create temp installer part file failed: " + errno_text(e));
  for (std::size_t i = 0; i < count; ++i) {
    fs::path seg = segment_path(partial, i);
    int in = ::open(seg.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return core::fail(core::ErrorCode::io, "open segment file failed: " + errno_text(errno));
    // The kernel copies between the files; no block passes through our memory.
    while (true) {
      ssize_t c = ::copy_file_range(in, nullptr, out.fd(), nullptr, 1 << 30, 0);
      if (c < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL)) {
        std::vector<char> buf(kBlock);
        ssize_t r;
        c = 0;
        while ((r = ::read(in, buf.data(), buf.size())) > 0) {
          if (int e = out.write_all(buf.data(), static_cast<std::size_t>(r))) {
            ::close(in);
            return core::fail(core::ErrorCode::io, "merge segment file failed: " + errno_text(e));
          }
        }
        if (r < 0) c = -1;
      }
      if (c < 0) {
        int e = errno;
        ::close(in);
        return core::fail(core::ErrorCode::io, "merge segment file failed: " + errno_text(e));
      }
      if (c == 0) break;
    }
    ::close(in);
    std::error_code ec;
    fs::remove(seg, ec);
  }
  if (int e = out.close())
    return core::fail(core::ErrorCode::io, "merge segment file failed: " + errno_text(e));
  return {};
}

core::Expected<void> download_artifact_ranged_to_part(const UpdateHttpClient& client, const std::string& url,
                                                      std::uint64_t existing, std::uint64_t total,
                                                      std::uint32_t n, const fs::path& partial,
                                                      const fs::path& cached);

core::Expected<void> download_artifact_parallel_to_part(const UpdateHttpClient& client,
                                                        const std::string& url, std::uint64_t total,
                                                        std::uint32_t n, const fs::path& partial,
                                                        const fs::path& cached) {
  std::uint32_t most = update_max_segments();
  log_update_info("download_artifact_to_temp parallel mode enabled: segments<= " + std::to_string(most) +
                  ", totalBytes=" + std::to_string(total) + " attempt=" + attempt_text(n));
  auto plan = plan_segments(total, most);
  SharedTransfer shared;
  std::optional<core::Error> error;
  std::vector<std::optional<core::Error>> results(plan.size());
  std::vector<std::thread> workers;
  std::thread logger;
  try {
    logger = std::thread([&] { progress_logger(shared, total, n); });
    for (std::size_t i = 0; i < plan.size(); ++i) {
      workers.emplace_back([&, i] {
        try {
          auto r = download_segment_with_retry(client, url, segment_path(partial, i), plan[i].first,
                                               plan[i].last, shared);
          if (!r) results[i] = r.error();
        } catch (...) {
          results[i] = core::Error(core::ErrorCode::internal, "parallel download worker panicked");
        }
      });
    }
  } catch (const std::system_error& e) {
    error = core::Error(core::ErrorCode::internal,
                        std::string("start parallel download worker failed: ") + e.what());
  }
  for (std::size_t i = 0; i < workers.size(); ++i) {
    workers[i].join();
    if (!error && results[i]) error = results[i];
  }
  if (workers.size() < plan.size() && !error)
    error = core::Error(core::ErrorCode::internal, "start parallel download worker failed");
  {
    std::lock_guard lock(shared.m);
    shared.stop = true;
  }
  shared.cv.notify_all();
  if (logger.joinable()) logger.join();
  if (error) {
    std::error_code ec;
    for (std::size_t i = 0; i < plan.size(); ++i) fs::remove(segment_path(partial, i), ec);
  } else {
    auto merged = merge_segments(partial, plan.size());
    if (!merged) error = merged.error();
  }
  if (!error) {
    auto done = finish(partial, cached);
    if (!done) error = done.error();
  }
  if (error) {
    log_update_error("download_artifact_to_temp parallel download failed, fallback to single stream: " +
                     error->message);
    std::error_code ec;
    fs::remove(partial, ec);
    return download_artifact_ranged_to_part(client, url, 0, total, n, partial, cached);
  }
  log_update_info("download_artifact_to_temp parallel download completed: " + mb_text(total) + "MB");
  set_update_download_progress("downloading", total, total, n);
  return {};
}

// ---- sequential ranged mode ----

core::Expected<void> download_artifact_ranged_to_part(const UpdateHttpClient& client, const std::string& url,
                                                      std::uint64_t existing, std::uint64_t total,
                                                      std::uint32_t n, const fs::path& partial,
                                                      const fs::path& cached) {
  std::uint64_t chunk = update_range_chunk_bytes();
  log_update_info("download_artifact_to_temp range mode enabled: chunkBytes=" + std::to_string(chunk) +
                  " existingBytes=" + std::to_string(existing) + " totalBytes=" + std::to_string(total) +
                  " attempt=" + attempt_text(n));
  if (total < existing) {
    // Kept, such a file would fail every later attempt the same way.
    std::error_code ec;
    fs::remove(partial, ec);
    return core::fail(core::ErrorCode::io, "existing partial file larger than total bytes: existing=" +
                                               std::to_string(existing) + " total=" + std::to_string(total));
  }
  OutFile file;
  if (int e = file.open(partial, existing > 0)) {
    return core::fail(core::ErrorCode::io, std::string(existing > 0 ? "open" : "create") +
                                               " temp installer part file failed: " + errno_text(e));
  }
  std::uint64_t position = existing;
  std::uint64_t last_tenth = tenth(existing, total);
  std::string buffer;
  while (position < total) {
    std::uint64_t last = std::min(sat_add(position, chunk - 1), total - 1);
    std::uint64_t expected = last - position + 1;
    std::string where = std::to_string(position) + "-" + std::to_string(last);
    std::string error;
    bool ok = false;
    for (int k = 1; k <= kPieceTries && !ok; ++k) {
      buffer.clear();
      std::optional<std::string> err;
      GetRequest req;
      req.url = url;
      req.range = "bytes=" + where;
      req.on_head = [&](const HttpHead& head) {
        if (head.status != 206) {
          err = "range request unexpected status=" + status_text(head.status) + " at bytes=" + where;
          return Sink::Stop;
        }
        if (auto other = other_range_answered(head, position)) {
          err = "range request answered another range=" + *other + " at bytes=" + where;
          return Sink::Stop;
        }
        return Sink::Continue;
      };
      req.on_data = [&](const char* d, std::size_t len) -> std::expected<Sink, std::string> {
        if (buffer.size() + len > expected) {
          err = "range chunk truncated at bytes=" + where + " expected=" + std::to_string(expected) +
                " actual=" + std::to_string(buffer.size() + len);
          return std::unexpected(*err);
        }
        buffer.append(d, len);
        return Sink::Continue;
      };
      auto got = http_get(client, req);
      if (!got) {
        error = "range request failed at bytes=" + where + " (chunk attempt " + std::to_string(k) + "/" +
                std::to_string(kPieceTries) + "): " + got.error().message;
      } else if (err) {
        error = *err;
      } else if (got->head.status != 206) {
        error = "range request unexpected status=" + status_text(got->head.status) + " at bytes=" + where;
      } else if (got->body_error) {
        error = "read ranged response body failed: " + *got->body_error;
      } else if (buffer.size() != expected) {
        error = "range chunk truncated at bytes=" + where + " expected=" + std::to_string(expected) +
                " actual=" + std::to_string(buffer.size());
      } else {
        ok = true;
        break;
      }
      if (k < kPieceTries) sleep_for(download_timing().piece_retry_unit * k);
    }
    if (!ok) return core::fail(core::ErrorCode::network, error);
    if (int e = file.write_all(buffer.data(), buffer.size())) {
      return core::fail(core::ErrorCode::io, "write temp installer file failed: " + errno_text(e));
    }
    position = last + 1;
    std::uint64_t t = tenth(position, total);
    if (t > last_tenth) {
      log_update_info("download_artifact_to_temp progress(range): attempt=" + attempt_text(n) + " " +
                      pct_text(position, total) + "% (" + mb_text(position) + "MB/" + mb_text(total) + "MB)");
      set_update_download_progress("downloading", position, total, n);
      last_tenth = t;
    }
  }
  if (int e = file.close())
    return core::fail(core::ErrorCode::io, "write temp installer file failed: " + errno_text(e));
  auto done = finish(partial, cached);
  if (!done) return done;
  set_update_download_progress("downloading", total, total, n);
  return {};
}

// ---- single stream ----

core::Expected<void> download_artifact_stream_to_part(const UpdateHttpClient& client, const std::string& url,
                                                      std::uint64_t existing, std::uint32_t n,
                                                      const fs::path& partial, const fs::path& cached) {
  using clock = std::chrono::steady_clock;
  OutFile file;
  std::optional<std::string> err;
  std::string error_body;
  bool resume = false;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;
  clock::time_point window_start;
  std::uint64_t window_bytes = 0;
  clock::time_point line_time;
  std::uint64_t line_bytes = 0;
  std::uint64_t last_tenth = 0;
  bool failed_status = false;

  GetRequest req;
  req.url = url;
  if (existing > 0) req.range = "bytes=" + std::to_string(existing) + "-";
  req.on_head = [&](const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      failed_status = true;
      return Sink::Continue;  // the body becomes the error excerpt
    }
    if (existing > 0) {
      if (head.status == 206) {
        // A resumed answer must continue exactly where the partial file ends.
        const std::string* cr = head.header("content-range");
        auto start = cr ? content_range_start(*cr) : std::nullopt;
        if (!start || *start != existing) {
          err = "resume answer does not start at the partial file's end: existingBytes=" +
                std::to_string(existing) + " content-range=" + (cr ? *cr : std::string("missing"));
          return Sink::Stop;
        }
        resume = true;
      } else {
        log_update_info("download_artifact_to_temp resume not supported, restart full download: " + url);
      }
    }
    std::optional<std::uint64_t> length;
    if (const std::string* cl = head.header("content-length")) {
      auto v = parse_setting_value(*cl);
      if (v) length = *v;
    }
    if (length) total = resume ? sat_add(existing, *length) : *length;
    bytes = resume ? existing : 0;
    log_update_info(std::string("download_artifact_to_temp transfer started: resume=") +
                    (resume ? "true" : "false") + " existingBytes=" + std::to_string(existing) +
                    " totalBytes=" + (total ? std::to_string(*total) : std::string("unknown")) +
                    " attempt=" + attempt_text(n));
    set_update_download_progress("downloading", bytes, total, n);
    if (int e = file.open(partial, resume)) {
      err = std::string(resume ? "open" : "create") + " temp installer part file failed: " + errno_text(e);
      return Sink::Stop;
    }
    window_start = line_time = clock::now();
    window_bytes = line_bytes = bytes;
    last_tenth = total && *total > 0 ? tenth(bytes, *total) : 0;
    return Sink::Continue;
  };
  req.on_data = [&](const char* d, std::size_t len) -> std::expected<Sink, std::string> {
    if (failed_status) {
      if (error_body.size() < 64 * 1024) error_body.append(d, std::min<std::size_t>(len, 64 * 1024));
      return Sink::Continue;
    }
    if (int e = file.write_all(d, len)) {
      err = "write temp installer file failed: " + errno_text(e);
      return std::unexpected(*err);
    }
    bytes = sat_add(bytes, len);
    auto now = clock::now();
    if (now - window_start >= download_timing().throughput_window) {
      std::uint64_t got = bytes - window_bytes;
      if (got < 262'144) {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - window_start).count();
        err =
            "download throughput too low: " + std::to_string(got) + " bytes in " + std::to_string(secs) + "s";
        return std::unexpected(*err);
      }
      window_start = now;
      window_bytes = bytes;
    }
    bool slow_line =
        now - line_time >= download_timing().progress_line_interval && bytes - line_bytes > 12'582'911;
    if (total && *total > 0) {
      std::uint64_t t = tenth(bytes, *total);
      if (t > last_tenth || slow_line) {
        log_update_info("download_artifact_to_temp progress: " + pct_text(bytes, *total) + "% (" +
                        mb_text(bytes) + "MB/" + mb_text(*total) + "MB)");
        set_update_download_progress("downloading", bytes, total, n);
        last_tenth = t;
        line_time = now;
        line_bytes = bytes;
      }
    } else if (slow_line) {
      log_update_info("download_artifact_to_temp progress: " + mb_text(bytes) + "MB downloaded");
      set_update_download_progress("downloading", bytes, std::nullopt, n);
      line_time = now;
      line_bytes = bytes;
    }
    return Sink::Continue;
  };
  auto got = http_get(client, req);
  if (!got)
    return core::fail(got.error().code, "download installer failed from " + url + ": " + got.error().message);
  if (failed_status) {
    std::string excerpt = error_excerpt(error_body);
    std::string text =
        "download installer failed from " + url + " (status: " + status_text(got->head.status) + ")";
    if (!excerpt.empty()) text += ": " + excerpt;
    return core::fail(core::ErrorCode::network, text);
  }
  if (err) return core::fail(core::ErrorCode::network, *err);
  if (got->body_error)
    return core::fail(core::ErrorCode::network, "read installer response body failed: " + *got->body_error);
  if (file.fd() < 0) {
    // An empty body still makes an (empty) image.
    if (int e = file.open(partial, resume))
      return core::fail(core::ErrorCode::io, "create temp installer part file failed: " + errno_text(e));
  }
  if (int e = file.close())
    return core::fail(core::ErrorCode::io, "write temp installer file failed: " + errno_text(e));
  return finish(partial, cached);
}

template <const EVP_MD* (*Md)()>
core::Expected<std::string> file_digest(const fs::path& path, const char* name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return core::fail(core::ErrorCode::io,
                      std::string("open file for ") + name + " failed: " + errno_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), Md(), nullptr);
  std::vector<unsigned char> buf(kBlock);
  while (true) {
    ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return core::fail(core::ErrorCode::io,
                        std::string("read file for ") + name + " failed: " + errno_text(e));
    }
    if (r == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(r));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return core::text::hex_lower({reinterpret_cast<const char*>(md), len});
}

std::string md5_hex_of(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
  return core::text::hex_lower({reinterpret_cast<const char*>(md), len});
}

std::optional<std::string> given(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string_view t = core::text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::mutex& download_guard() {
  static std::mutex m;
  return m;
}

}  // namespace

DownloadTiming& download_timing() {
  static DownloadTiming t;
  return t;
}

std::uint32_t update_max_segments() {
  std::uint64_t v = parse_setting("HALVON_UPDATE_DOWNLOAD_MAX_SEGMENTS", 6);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v, 2, 8));
}

std::uint64_t update_range_chunk_bytes() {
  return std::clamp<std::uint64_t>(parse_setting("HALVON_UPDATE_DOWNLOAD_RANGE_CHUNK_BYTES", 4'194'304),
                                   524'288, 33'554'432);
}

std::vector<SegmentPlan> plan_segments(std::uint64_t total, std::uint32_t most) {
  std::vector<SegmentPlan> plan;
  if (total == 0) return plan;
  std::uint64_t count = std::max<std::uint64_t>(
      std::min<std::uint64_t>((total + kSegmentTargetBytes - 1) / kSegmentTargetBytes, most), 2);
  std::uint64_t size = (total + count - 1) / count;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t first = i * size;
    if (first >= total) break;
    plan.push_back({first, std::min((i + 1) * size - 1, total - 1)});
  }
  return plan;
}

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(slash + 1);
  rest = rest.substr(0, rest.find('/'));
  return parse_setting_value(core::text::trim(rest));
}

std::optional<std::uint64_t> content_range_start(std::string_view value) {
  std::string_view v = core::text::trim(value);
  if (!core::text::ascii_lower(v.substr(0, 6)).starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  v = core::text::trim(v);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_setting_value(v.substr(0, dash));
}

// Digits only (a leading "+" allowed), within 64 bits.
std::optional<std::uint64_t> parse_setting_value(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

core::Expected<std::string> file_sha256_hex(const fs::path& path) {
  return file_digest<EVP_sha256>(path, "sha256");
}

core::Expected<std::string> file_md5_hex(const fs::path& path) { return file_digest<EVP_md5>(path, "md5"); }

core::Expected<std::uint64_t> file_size_bytes(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return core::fail(core::ErrorCode::io, "read file size failed: " + errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

bool digest_equal(std::string_view expected, std::string_view actual) {
  return expected.size() == actual.size() &&
         core::text::ascii_lower(expected) == core::text::ascii_lower(actual);
}

core::Expected<fs::path> update_cache_dir() {
  auto root = core::private_temp_root();
  if (!root)
    return core::fail(root.error().code, "create private temporary folder failed: " + root.error().message);
  return *root / "halvon-update-cache";
}

std::string cache_key(std::string_view url, const std::optional<std::string>& md5,
                      const std::optional<std::string>& sha256) {
  if (auto s = given(sha256)) return "sha256-" + core::text::ascii_lower(*s);
  if (auto m = given(md5)) return "md5-" + core::text::ascii_lower(*m);
  return "url-" + md5_hex_of(url);
}

core::Expected<void> run_download_attempt(const UpdateHttpClient& client, const std::string& url,
                                          std::uint64_t existing, std::uint32_t attempt,
                                          const fs::path& partial, const fs::path& cached) {
  Probe probe = probe_parallel_download(client, url);
  if (probe.qualifies) {
    if (existing == 0)
      return download_artifact_parallel_to_part(client, url, probe.total, attempt, partial, cached);
    return download_artifact_ranged_to_part(client, url, existing, probe.total, attempt, partial, cached);
  }
  return download_artifact_stream_to_part(client, url, existing, attempt, partial, cached);
}

core::Expected<fs::path> download_artifact_to_temp(const std::string& url,
                                                   const std::optional<std::string>& md5_in,
                                                   const std::optional<std::string>& sha256_in,
                                                   std::optional<std::uint64_t> size_in,
                                                   bool allow_unverified_cache) {
  std::unique_lock guard(download_guard(), std::try_to_lock);
  if (!guard.owns_lock()) {
    log_update_info("download_artifact_to_temp waiting for in-flight download task");
    guard.lock();
  }
  log_update_info("download_artifact_to_temp start: " + url);
  auto sha256 = given(sha256_in);
  auto md5 = given(md5_in);
  const std::uint64_t size = size_in.value_or(0);  // 0: no size to check
  auto dir = update_cache_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  ::chmod(dir->c_str(), 0700);
  fs::path cached = *dir / (cache_key(url, md5, sha256) + ".dmg");
  fs::path partial = fs::path(cached.string() + ".part");

  if (fs::exists(cached, ec)) {
    auto hit = [&](const std::string& text) {
      log_update_info(text);
      set_update_download_progress("downloaded", 0, std::nullopt, 0);
    };
    if (sha256 || md5) {
      const char* name = sha256 ? "sha256" : "md5";
      const std::string& expected = sha256 ? *sha256 : *md5;
      auto actual = sha256 ? file_sha256_hex(cached) : file_md5_hex(cached);
      if (!actual) {
        log_update_error(std::string("download_artifact_to_temp cache ") + name +
                         " read failed, redownload required: " + actual.error().message);
      } else if (digest_equal(expected, *actual)) {
        hit(std::string("download_artifact_to_temp cache hit (") + name + " matched): " + cached.string());
        return cached;
      } else {
        log_update_error(std::string("download_artifact_to_temp cache ") + name +
                         " mismatch, redownload required: expected=" + expected + " actual=" + *actual);
      }
      fs::remove(cached, ec);
    } else if (size != 0) {
      auto actual = file_size_bytes(cached);
      if (!actual) {
        log_update_error("download_artifact_to_temp cache size read failed, redownload required: " +
                         actual.error().message);
      } else if (*actual == size) {
        hit("download_artifact_to_temp cache hit (size matched): " + std::to_string(*actual) +
            " bytes path=" + cached.string());
        return cached;
      } else {
        log_update_error("download_artifact_to_temp cache size mismatch, redownload required: expected=" +
                         std::to_string(size) + " actual=" + std::to_string(*actual));
      }
      fs::remove(cached, ec);
    } else if (allow_unverified_cache) {
      hit("download_artifact_to_temp cache hit (no md5/size in metadata, skip checksum): " + cached.string());
      return cached;
    } else {
      log_update_info("download_artifact_to_temp cache bypassed (no md5/size and unverified cache disabled)");
      fs::remove(cached, ec);
    }
  }

  auto client = update_http_client(600);
  if (!client) return core::fail(client.error().code, client.error().message);
  std::uint32_t n = 1;
  for (;; ++n) {
    std::uint64_t existing = 0;
    if (auto s = file_size_bytes(partial)) existing = *s;
    set_update_download_progress("downloading", existing, std::nullopt, n);
    auto r = run_download_attempt(*client, url, existing, n, partial, cached);
    if (r) break;
    if (n == static_cast<std::uint32_t>(kAttemptsPerCall)) {
      std::string text =
          "download_artifact_to_temp failed after " + attempt_text(n) + " attempts: " + r.error().message;
      log_update_error(text);
      set_update_download_progress("error", 0, std::nullopt, n);
      return core::fail(core::ErrorCode::network, text);
    }
    auto wait = download_timing().attempt_retry_unit * n;
    log_update_error("download_artifact_to_temp attempt " + attempt_text(n) +
                     " failed: " + r.error().message + "; retry in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
                     "ms");
    sleep_for(wait);
  }
  log_update_info("download_artifact_to_temp success: " + cached.string());
  auto mismatch = [&](const std::string& text) -> core::Expected<fs::path> {
    std::error_code e2;
    fs::remove(cached, e2);
    log_update_error(text);
    set_update_download_progress("error", 0, std::nullopt, n);
    return core::fail(core::ErrorCode::network, text);
  };
  if (sha256) {
    auto actual = file_sha256_hex(cached);
    if (!actual) return std::unexpected(actual.error());
    if (!digest_equal(*sha256, *actual)) {
      return mismatch("download_artifact_to_temp sha256 mismatch: expected=" + *sha256 +
                      " actual=" + *actual);
    }
  }
  if (md5) {
    auto actual = file_md5_hex(cached);
    if (!actual) return std::unexpected(actual.error());
    if (!digest_equal(*md5, *actual)) {
      return mismatch("download_artifact_to_temp md5 mismatch: expected=" + *md5 + " actual=" + *actual);
    }
  }
  if (size != 0) {
    auto actual = file_size_bytes(cached);
    if (!actual) return std::unexpected(actual.error());
    if (*actual != size) {
      return mismatch("download_artifact_to_temp size mismatch: expected=" + std::to_string(size) +
                      " actual=" + std::to_string(*actual));
    }
  }
  set_update_download_progress("downloaded", 0, std::nullopt, n);
  return cached;
}

}  // namespace update
