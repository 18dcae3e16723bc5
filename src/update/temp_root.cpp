#include "update/temp_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/result.hpp"

namespace update {

bool is_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// A folder of this process's own under `shared_tmp`, made once: the fixed name was taken.
core::Expected<std::filesystem::path> random_private_dir(const std::filesystem::path& shared_tmp) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::filesystem::path> made;
  std::lock_guard lock(mutex);
  if (auto it = made.find(shared_tmp); it != made.end() && is_private_dir(it->second)) return it->second;
  std::string pattern = (shared_tmp / ("halvon-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return core::fail(core::errno_error(
        errno, "create private temporary folder failed: " + std::string(std::strerror(errno))));
  made[shared_tmp] = pattern;
  return std::filesystem::path(pattern);
}

}  // namespace

core::Expected<std::filesystem::path> private_temp_root(const std::filesystem::path& shared_tmp) {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    if (v && *v == '/' && is_private_dir(v)) return std::filesystem::path(v);
  }
  std::filesystem::path dir = shared_tmp / ("halvon-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return core::fail(core::ErrorCode::io,
                      "create private temporary folder failed: " + std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    // Someone else made (or opened up) the fixed name: never use it, and do not let it stop us.
    return random_private_dir(shared_tmp);
  }
  return dir;
}

}  // namespace update
