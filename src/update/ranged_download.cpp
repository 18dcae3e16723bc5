// The sequential ranged mode: the image in chunks of a few megabytes, one after another, each
// tried a few times. It resumes a partial file where it ends.
#include <algorithm>

#include "update/download.hpp"
#include "update/download_parts.hpp"
#include "update/log.hpp"
#include "update/progress.hpp"

namespace update {
namespace fs = std::filesystem;

// existing has to be the current size of the partial file: appended bytes go to the file's end,
// whatever position says. If existing equals total, the loop is skipped and the file goes straight
// to finish().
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
  // With nothing to resume, the file is created or truncated; otherwise it is opened for
  // appending.
  if (int e = file.open(partial, existing > 0)) {
    return core::fail(core::ErrorCode::io, std::string(existing > 0 ? "open" : "create") +
                                               " temp installer part file failed: " + errno_text(e));
  }
  std::uint64_t position = existing;
  std::uint64_t last_tenth = tenth(existing, total);
  std::string buffer;
  while (position < total) {
    // The last chunk is cut at the end of the image. With a chunk of 4 and a total of 10 the
    // ranges are 0-3, 4-7 and 8-9, the last expecting 2 bytes.
    std::uint64_t last = std::min(sat_add(position, chunk - 1), total - 1);
    std::uint64_t expected = last - position + 1;
    std::string where = std::to_string(position) + "-" + std::to_string(last);
    std::string error;
    bool ok = false;
    for (int k = 1; k <= kPieceTries && !ok; ++k) {
      // A chunk is gathered in memory and reaches the file only when complete. A failed try thus
      // leaves nothing to undo on disk, and the next one starts with an empty buffer.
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
        // A chunk from elsewhere in the image could have the right length, so the size check below
        // would not notice it.
        if (auto other = other_range_answered(head, position)) {
          err = "range request answered another range=" + *other + " at bytes=" + where;
          return Sink::Stop;
        }
        return Sink::Continue;
      };
      req.on_data = [&](const char* d, std::size_t len) -> std::expected<Sink, std::string> {
        // Tested before appending, which keeps the buffer within the expected size even if the
        // server sends more than was asked for.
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
        // A handler's own reason is taken before the general checks, as it is the more exact one.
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
      // The wait grows by one unit per try and is left out after the last.
      if (k < kPieceTries) pause_for(download_timing().piece_retry_unit * k);
    }
    // The chunks written so far stay in the partial file, so a later call can resume after them.
    if (!ok) return core::fail(core::ErrorCode::network, error);
    if (int e = file.write_all(buffer.data(), buffer.size())) {
      return core::fail(core::ErrorCode::io, "write temp installer file failed: " + errno_text(e));
    }
    position = last + 1;
    // last_tenth began at the resumed position, so progress made before this call is not reported
    // again.
    std::uint64_t t = tenth(position, total);
    if (t > last_tenth) {
      log_update_info("download_artifact_to_temp progress(range): attempt=" + attempt_text(n) + " " +
                      pct_text(position, total) + "% (" + mb_text(position) + "MB/" + mb_text(total) + "MB)");
      set_update_download_progress("downloading", position, total, n);
      last_tenth = t;
    }
  }
  // Closed before finish() renames the file, so that a late write error keeps it from becoming the
  // cached one.
  if (int e = file.close())
    return core::fail(core::ErrorCode::io, "write temp installer file failed: " + errno_text(e));
  auto done = finish(partial, cached);
  if (!done) return done;
  set_update_download_progress("downloading", total, total, n);
  return {};
}

}  // namespace update
