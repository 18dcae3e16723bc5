#pragma once
// The private per-user folder that holds every temporary file of the updater: the update cache,
// partial and segment files, the helper script, its log and tools, the mount point and the
// fallback failure notice.
#include <expected>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace update {

// $TMPDIR when it is a real folder of ours that neither group nor others may write, else
// $XDG_RUNTIME_DIR under the same test, else "halvon-<uid>" in the shared temporary folder
// (`shared_tmp`, /tmp), created 0700 and checked with lstat (no link, ours, private). Another user
// can make that name first: then a folder with a random name made by mkdtemp is used instead,
// the same one for the rest of the process.
core::Expected<std::filesystem::path> private_temp_root(const std::filesystem::path& shared_tmp = "/tmp");

// Whether `dir` (not followed if a link) is a folder owned by us that group and others cannot
// write.
bool is_private_dir(const std::filesystem::path& dir);

}  // namespace update
