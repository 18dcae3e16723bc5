// The download as a whole: one image at a time, the cache looked at first, then up to
// kAttemptsPerCall attempts (each choosing its transfer mode by a probe), then the checks.
#include "update/download.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "core/text.hpp"
#include "update/download_parts.hpp"
#include "update/log.hpp"
#include "update/progress.hpp"

namespace update {
namespace fs = std::filesystem;
namespace {

// The total is filled in only together with qualifies; a default Probe means that byte ranges are
// not to be used.
struct Probe {
  bool qualifies = false;
  std::uint64_t total = 0;
};

bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// Asks for the first byte only and stops at the head, since the headers hold all that is needed.
// Every failure, even a failed request, returns the default Probe, so the attempt goes on as a
// single stream instead of ending here.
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
  // An image below 16,777,216 bytes goes by single stream even when the server supports ranges.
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

// One mutex for the whole process, created on first use. It keeps two downloads from writing the
// same partial file at once.
std::mutex& download_guard() {
  static std::mutex m;
  return m;
}

}  // namespace

// Picks the mode from the probe and from what is already on disk. With ranges and an empty start
// the image is fetched in parallel segments; with 5,000,000 of 20,000,000 bytes present it
// continues in ranged chunks from there. Without ranges the single stream gets the existing size
// too.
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

namespace {

// Attempts until one succeeds or kAttemptsPerCall have failed; each resumes what the last left.
// The number of the last attempt, or the error.
core::Expected<std::uint32_t> download_with_retries(const UpdateHttpClient& client, const std::string& url,
                                                    const fs::path& partial, const fs::path& cached) {
  for (std::uint32_t n = 1;; ++n) {
    std::uint64_t existing = 0;
    // Read again for each attempt, because the previous one may have lengthened the partial file.
    // If the size cannot be read, the attempt starts from 0.
    if (auto s = file_size_bytes(partial)) existing = *s;
    set_update_download_progress("downloading", existing, std::nullopt, n);
    auto r = run_download_attempt(client, url, existing, n, partial, cached);
    if (r) return n;
    // Tested before the wait, so the last failure is reported without another pause.
    if (n == static_cast<std::uint32_t>(kAttemptsPerCall)) {
      std::string text =
          "download_artifact_to_temp failed after " + attempt_text(n) + " attempts: " + r.error().message;
      log_update_error(text);
      set_update_download_progress("error", 0, std::nullopt, n);
      return core::fail(core::ErrorCode::network, text);
    }
    // The wait grows with the attempt number: with the default unit of 1200 ms the pauses are
    // 1200, 2400 and 3600 ms.
    auto wait = download_timing().attempt_retry_unit * n;
    log_update_error("download_artifact_to_temp attempt " + attempt_text(n) +
                     " failed: " + r.error().message + "; retry in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
                     "ms");
    pause_for(wait);
  }
}

}  // namespace

// The lock is held until return, so cache lookup, transfer and checks form one step. A second
// caller for the same image waits, then normally finds it in the cache.
core::Expected<fs::path> download_artifact_to_temp(const std::string& url,
                                                   const std::optional<std::string>& md5_in,
                                                   const std::optional<std::string>& sha256_in,
                                                   std::optional<std::uint64_t> size_in,
                                                   bool allow_unverified_cache) {
  // Trying first without blocking serves only to log that this call has to wait.
  std::unique_lock guard(download_guard(), std::try_to_lock);
  if (!guard.owns_lock()) {
    log_update_info("download_artifact_to_temp waiting for in-flight download task");
    guard.lock();
  }
  log_update_info("download_artifact_to_temp start: " + url);
  // Blank digests become absent and a missing size becomes 0, the forms the cache and the later
  // checks take for "nothing to compare".
  const ExpectedImage expected{.sha256 = given(sha256_in), .md5 = given(md5_in), .size = size_in.value_or(0)};
  auto dir = update_cache_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  ::chmod(dir->c_str(), 0700);
  // With a digest in the metadata the name does not depend on the URL, so a partial file left by
  // one mirror can be continued from the next.
  fs::path cached = *dir / (cache_key(url, expected.md5, expected.sha256) + ".dmg");
  fs::path partial = fs::path(cached.string() + ".part");
  if (reuse_cached_image(cached, expected, allow_unverified_cache)) return cached;

  auto client = update_http_client(600);
  if (!client) return core::fail(client.error().code, client.error().message);
  auto attempt = download_with_retries(*client, url, partial, cached);
  if (!attempt) return std::unexpected(attempt.error());
  log_update_info("download_artifact_to_temp success: " + cached.string());
  // The image already has its cache name at this point, so it must be checked before the path is
  // handed out; "downloaded" is set only after that.
  if (auto checked = verify_downloaded(cached, expected, *attempt); !checked)
    return std::unexpected(checked.error());
  set_update_download_progress("downloaded", 0, std::nullopt, *attempt);
  return cached;
}

}  // namespace update
