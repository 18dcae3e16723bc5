/*
 * Holds the updater's progress in one static record behind one mutex. A setter builds the new
 * record first and swaps it in under the lock, and readers get a copy, so nobody sees half of an
 * update.
 */
#include "update/progress.hpp"

#include <algorithm>
#include <mutex>

namespace update {
namespace {

std::mutex& progress_mutex() {
  static std::mutex m;
  return m;
}

// Hands out a bare reference, so the caller must hold progress_mutex() while using it.
UpdateDownloadProgressPayload& record() {
  static UpdateDownloadProgressPayload r;
  return r;
}

}  // namespace

void set_update_download_progress(std::string_view phase, std::uint64_t downloaded,
                                  std::optional<std::uint64_t> total, std::uint32_t attempt) {
  UpdateDownloadProgressPayload next;
  next.phase = std::string(phase);
  next.downloaded_bytes = downloaded;
  next.total_bytes = total;
  next.attempt = attempt;
  // Without a total, or with 0, percent stays empty and nothing is divided by zero. 50 of 200
  // gives 25; 210 of 200 is capped at 100.
  if (total && *total != 0) {
    next.percent = std::min(static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0, 100.0);
  }
  std::lock_guard lock(progress_mutex());
  record() = std::move(next);
}

UpdateDownloadProgressPayload get_update_download_progress() {
  std::lock_guard lock(progress_mutex());
  return record();
}

nlohmann::ordered_json to_json(const UpdateDownloadProgressPayload& p) {
  return {{"phase", p.phase},
          {"percent", p.percent ? nlohmann::ordered_json(*p.percent) : nlohmann::ordered_json(nullptr)},
          {"downloadedBytes", p.downloaded_bytes},
          {"totalBytes",
           p.total_bytes ? nlohmann::ordered_json(*p.total_bytes) : nlohmann::ordered_json(nullptr)},
          {"attempt", p.attempt}};
}

bool update_job_busy() {
  std::string phase = get_update_download_progress().phase;
  return phase == "queued" || phase == "downloading" || phase == "installing";
}

}  // namespace update
