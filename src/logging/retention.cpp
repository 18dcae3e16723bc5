/*
 * Deletes the oldest log files once a folder holds more than the kept number. The listing is
 * sorted oldest first and walked through a callback that unlinks a file and tells whether it went.
 * The target file is passed over, whatever its age.
 */
#include "retention.hpp"

#include <unistd.h>

#include <algorithm>

namespace logging {
namespace {

bool older(const detail::LogDirEntry& a, const detail::LogDirEntry& b) {
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
  if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
  return log_order_less(a.file, b.file);
}

}  // namespace

void apply_retention(std::vector<detail::LogDirEntry> candidates, const std::filesystem::path& target,
                     std::size_t keep, const RemoveFile& remove) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (candidates.size() <= keep) return;
  std::size_t to_delete = candidates.size() - keep;
  std::sort(candidates.begin(), candidates.end(), older);
  for (const auto& candidate : candidates) {
    if (to_delete == 0) break;
    if (candidate.file.path == target) continue;
    // A failed removal does not count, so a newer file goes instead: with 12 files and keep 10,
    // the walk continues until two are gone.
    if (remove(candidate.file.path)) --to_delete;
  }
}

std::vector<std::filesystem::path> retain_newest_log_files(const std::filesystem::path& dir,
                                                           const std::filesystem::path& target) {
  std::vector<std::filesystem::path> removed;
  auto candidates = detail::list_log_dir(dir, true);
  if (!candidates) return removed;
  apply_retention(std::move(*candidates), target, kRetainedLogFiles, [&](const std::filesystem::path& p) {
    if (::unlink(p.c_str()) != 0) return false;
    removed.push_back(p);
    return true;
  });
  return removed;
}

}  // namespace logging
