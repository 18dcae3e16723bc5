#pragma once
// The writer's choice of file, apart so that the rotation boundary can be checked exactly.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "log_dir_state.hpp"
#include "log_files.hpp"

namespace logging {

inline constexpr std::uintmax_t kRotationBytes = 5u * 1024 * 1024;

// The newest listed file when its size is known and the line still fits in 5 MiB, else a new
// file under the current key (with the next free index when that key already has files).
std::filesystem::path choose_log_target(const std::filesystem::path& dir,
                                        const std::vector<ParsedLogFile>& files, std::size_t line_length,
                                        std::optional<std::uintmax_t> newest_size);

// How soon the writer notices what others did to the log folder; tests ask for every record.
void set_folder_check_policy(FolderCheckPolicy policy);

// Replaces the system call that appends records (nullptr restores write(2)), for tests that
// make the disk run full.
void set_log_write_call(WriteCall call);

}  // namespace logging
