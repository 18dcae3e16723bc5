/*
 * Tries the environment's folders on every call, and only when none passes the ownership and mode
 * test turns to a mutex-guarded map of folders made earlier, one per shared directory.
 */
#include "core/private_temp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace core {

namespace fs = std::filesystem;

bool is_private_dir(const fs::path& dir) {
  struct stat st {};
  // Mode 0750 leaves 0050 under the group and other bits and is refused; 0700 leaves 0.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

namespace {

std::optional<fs::path> private_env_dir() {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    if (v && *v == '/' && is_private_dir(v)) return fs::path(v);
  }
  return std::nullopt;
}

}  // namespace

Expected<fs::path> private_temp_root(const fs::path& shared_tmp) {
  if (auto dir = private_env_dir()) return *dir;
  static std::mutex mutex;
  static std::map<fs::path, fs::path> made;
  std::lock_guard lock(mutex);
  // Tested again on each use: a folder since removed or opened to others is replaced by a new one.
  if (auto it = made.find(shared_tmp); it != made.end() && is_private_dir(it->second)) return it->second;
  std::string pattern = (shared_tmp / ("halvon-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(ErrorCode::io, std::strerror(errno));
  made[shared_tmp] = pattern;
  return fs::path(pattern);
}

Expected<fs::path> private_temp_root() {
  if (auto dir = private_env_dir()) return *dir;
  std::error_code ec;
  fs::path shared = fs::temp_directory_path(ec);
  // The lookup fails when TMPDIR names no directory, for example.
  return private_temp_root(ec ? fs::path("/tmp") : shared);
}

}  // namespace core
