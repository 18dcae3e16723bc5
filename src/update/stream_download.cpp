// The single-stream mode, for servers without byte ranges: one GET, resumed when the server
// answers a range, ended when the throughput stays too low.
#include <algorithm>
#include <chrono>

#include "update/download.hpp"
#include "update/download_parts.hpp"
#include "update/log.hpp"
#include "update/progress.hpp"

namespace update {
namespace fs = std::filesystem;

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

}  // namespace update
