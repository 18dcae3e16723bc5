#pragma once
// Retention keeps the log folder to the newest few files: after each record the oldest files (by
// modification time) beyond the limit are deleted, never the file being written.
#include <filesystem>
#include <functional>
#include <vector>

#include "log_files.hpp"

namespace logging {

inline constexpr std::size_t kRetainedLogFiles = 3;

using RemoveFile = std::function<bool(const std::filesystem::path&)>;

// Deletes the oldest candidates until at most `keep` would remain, skipping `target`. A deletion
// that fails does not count, and the next oldest file is tried instead. Equal times are broken by
// log order so that the older name goes first.
void apply_retention(std::vector<detail::LogDirEntry> candidates, const std::filesystem::path& target,
                     std::size_t keep, const RemoveFile& remove);

// Lists `dir` again and applies retention there; never fails (problems abandon it silently).
// Answers the files it deleted.
std::vector<std::filesystem::path> retain_newest_log_files(const std::filesystem::path& dir,
                                                           const std::filesystem::path& target);

}  // namespace logging
