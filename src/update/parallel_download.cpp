// The parallel mode: one owned thread per segment, each writing its own segment file (and the
// same bytes into the image's shadow), and one that logs the progress every few seconds. The
// segments are then joined into the partial file; any failure falls back to the sequential
// ranged mode from the start.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "update/download.hpp"
#include "update/download_parts.hpp"
#include "update/log.hpp"
#include "update/progress.hpp"

namespace update {
namespace fs = std::filesystem;
namespace {

// One try of one segment; the file is created on a 206 and must end with exactly the range.
// A stop request breaks the transfer off.
core::Expected<void> segment_try(const UpdateHttpClient& client, const std::string& url, const fs::path& path,
                                 std::uint64_t first, std::uint64_t last, std::atomic<std::uint64_t>& counter,
                                 ImageShadow& shadow, const std::stop_token& stop) {
  const std::string range = std::to_string(first) + ".." + std::to_string(last);
  // Both ends are inclusive, hence the added one: 100 to 199 is 100 bytes.
  const std::uint64_t expected = last - first + 1;
  std::optional<std::string> err;
  OutFile file;
  std::uint64_t received = 0;
  GetRequest req;
  req.url = url;
  req.range = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  // The handlers leave their own failure in err, as a Sink value has no room for a reason; it is
  // read once http_get returns. The file is opened only after the status and the range have
  // passed, so an error page never lands in a segment file.
  req.on_head = [&](const HttpHead& head) {
    if (head.status != 206) {
      err = "segment download unexpected status=" + status_text(head.status) + " range=" + range;
      return Sink::Stop;
    }
    // Bytes of another range would be stored at this segment's offsets, in its file and in the
    // shadow alike.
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
    if (stop.stop_requested()) {
      err = "segment download stopped range=" + range;
      return std::unexpected(*err);
    }
    // Checked before the write, so that neither the file nor the shadow gets a byte past the
    // range; in the shadow that place belongs to the next segment. With 100 expected and 90
    // received, a block of 11 makes 101 and ends the try.
    if (received + n > expected) {
      err = "segment download overran range=" + range + " expected=" + std::to_string(expected);
      return std::unexpected(*err);
    }
    if (int e = file.write_all(d, n)) {
      err = "write segment file failed: " + errno_text(e);
      return std::unexpected(*err);
    }
    shadow.write(first + received, d, n);
    received += n;
    // Relaxed order is enough: the counter only feeds the progress lines, and no other data is
    // read on the strength of it.
    counter.fetch_add(n, std::memory_order_relaxed);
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
  // Closed by hand, since a write error may show up only at close; the try then has to fail and
  // not count as a whole segment.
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
                                                 const fs::path& path, const SegmentPlan& segment,
                                                 std::atomic<std::uint64_t>& counter, ImageShadow& shadow,
                                                 const std::stop_token& stop) {
  core::Error error;
  for (int k = 1; k <= kPieceTries; ++k) {
    // A later try writes the whole range again, over whatever an earlier one left in the shadow.
    auto r = segment_try(client, url, path, segment.first, segment.last, counter, shadow, stop);
    if (r) return r;
    error = r.error();
    // The wait grows with each try: one unit after the first, two after the second. After the last
    // try there is neither a wait nor a removal; download_artifact_parallel_to_part deletes the
    // segment files itself when the fetch fails.
    if (k < kPieceTries && !stop.stop_requested()) {
      std::error_code ec;
      fs::remove(path, ec);
      pause_for(download_timing().piece_retry_unit * k, stop);
    }
    if (stop.stop_requested()) break;
  }
  return std::unexpected(std::move(error));
}

void log_progress(const std::stop_token& stop, const std::atomic<std::uint64_t>& counter, std::uint64_t total,
                  std::uint32_t n) {
  std::uint64_t last_seen = 0;
  std::uint64_t last_tenth = 0;
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    // Nothing notifies the condition variable and the predicate never holds, so this is a sleep of
    // one period that a stop request cuts short. Joining the logger therefore need not wait for
    // the period to run out.
    woken.wait_for(lock, stop, download_timing().progress_logger_period, [] { return false; });
    if (stop.stop_requested()) break;
    std::uint64_t c = counter.load();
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

// Runs one thread per segment and waits for all of them; the first failure in segment order,
// or nothing. Should a thread not start, those already running are asked to stop.
std::optional<core::Error> fetch_segments(const UpdateHttpClient& client, const std::string& url,
                                          const std::vector<SegmentPlan>& plan, std::uint64_t total,
                                          std::uint32_t n, const fs::path& partial, ImageShadow& shadow) {
  std::atomic<std::uint64_t> counter{0};
  // One slot per segment, sized before any thread starts, so each worker writes only its own and
  // no lock is needed. A slot is read only after its worker is joined.
  std::vector<std::optional<core::Error>> results(plan.size());
  std::optional<core::Error> error;
  // Declared before the workers, so that it is stopped and joined after them.
  std::jthread logger;
  std::vector<std::jthread> workers;
  workers.reserve(plan.size());
  try {
    logger = std::jthread([&](const std::stop_token& stop) { log_progress(stop, counter, total, n); });
    for (std::size_t i = 0; i < plan.size(); ++i) {
      // The index is taken by value, as the loop moves on while the thread runs. Everything else
      // is captured by reference and outlives the workers, which are joined below.
      workers.emplace_back([&, i](const std::stop_token& stop) {
        try {
          auto r = download_segment_with_retry(client, url, segment_path(partial, i), plan[i], counter,
                                               shadow, stop);
          if (!r) results[i] = r.error();
        } catch (...) {
          // An exception leaving a thread function would end the process, so it becomes this
          // segment's error.
          results[i] = core::Error(core::ErrorCode::internal, "parallel download worker panicked");
        }
      });
    }
  } catch (const std::system_error& e) {
    error = core::Error(core::ErrorCode::internal,
                        std::string("start parallel download worker failed: ") + e.what());
    // Each jthread has its own stop source, so the running workers are asked one by one. They are
    // still joined below, and the start failure stays the error reported.
    for (auto& worker : workers) worker.request_stop();
  }
  for (std::size_t i = 0; i < workers.size(); ++i) {
    workers[i].join();
    if (!error && results[i]) error = results[i];
  }
  if (workers.size() < plan.size() && !error)
    error = core::Error(core::ErrorCode::internal, "start parallel download worker failed");
  return error;
}

}  // namespace

core::Expected<void> download_artifact_parallel_to_part(const UpdateHttpClient& client,
                                                        const std::string& url, std::uint64_t total,
                                                        std::uint32_t n, const fs::path& partial,
                                                        const fs::path& cached) {
  std::uint32_t most = update_max_segments();
  log_update_info("download_artifact_to_temp parallel mode enabled: segments<= " + std::to_string(most) +
                  ", totalBytes=" + std::to_string(total) + " attempt=" + attempt_text(n));
  auto plan = plan_segments(total, most);
  std::optional<core::Error> error;
  {
    // The inner block ends the shadow's life before finish() or the fallback touches the partial
    // file.
    ImageShadow shadow(partial, total);
    error = fetch_segments(client, url, plan, total, n, partial, shadow);
    if (error) {
      std::error_code ec;
      // The workers are all joined by now, so none is still writing these files. A segment that
      // never got a file is no problem, as ec is not looked at.
      for (std::size_t i = 0; i < plan.size(); ++i) fs::remove(segment_path(partial, i), ec);
    } else {
      auto merged = merge_segments(partial, plan, &shadow);
      if (!merged) error = merged.error();
    }
  }
  if (!error) {
    auto done = finish(partial, cached);
    if (!done) error = done.error();
  }
  if (error) {
    log_update_error("download_artifact_to_temp parallel download failed, fallback to single stream: " +
                     error->message);
    std::error_code ec;
    // Clears what a failed merge may have left. The ranged mode is told that 0 bytes exist, starts
    // from the beginning, and its result becomes the result of this call.
    fs::remove(partial, ec);
    return download_artifact_ranged_to_part(client, url, 0, total, n, partial, cached);
  }
  log_update_info("download_artifact_to_temp parallel download completed: " + mb_text(total) + "MB");
  set_update_download_progress("downloading", total, total, n);
  return {};
}

}  // namespace update
