#pragma once
// The private per-user folder that holds our temporary files (update downloads and helper
// script, attachment conversions, pasted files). Every name in it is ours alone: another user can
// neither make it first nor open it.
#include <filesystem>

#include "core/result.hpp"

namespace core {

// $TMPDIR when it is a private folder (below), else $XDG_RUNTIME_DIR under the same test, else a
// folder of this process made by mkdtemp (0700, random name) under `shared_tmp`, the same one for
// the rest of the process. A fixed name there could be taken first by another user; a random one
// cannot. Only absolute values of the variables count. `shared_tmp` defaults to the system's
// temporary directory ($TMPDIR, else /tmp). Safe from any thread.
Expected<std::filesystem::path> private_temp_root();
Expected<std::filesystem::path> private_temp_root(const std::filesystem::path& shared_tmp);

// Whether `dir` (not followed if a link) is a folder owned by us that group and others cannot
// enter.
bool is_private_dir(const std::filesystem::path& dir);

}  // namespace core
