#pragma once
// The one process-wide record of what the updater is doing now; the page polls it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace update {

struct UpdateDownloadProgressPayload {
  std::string phase = "idle";
  std::optional<double> percent;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::uint32_t attempt = 0;
};

// Replaces the whole record; percent is recomputed from the same values.
void set_update_download_progress(std::string_view phase, std::uint64_t downloaded,
                                  std::optional<std::uint64_t> total, std::uint32_t attempt);
UpdateDownloadProgressPayload get_update_download_progress();
nlohmann::ordered_json to_json(const UpdateDownloadProgressPayload& p);

// "queued", "downloading" and "installing" keep a second background job out.
bool update_job_busy();

}  // namespace update
