#include "update/temp_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/result.hpp"

namespace update {

bool is_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

core::Expected<std::filesystem::path> private_temp_root() {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    if (v && *v == '/' && is_private_dir(v)) return std::filesystem::path(v);
  }
  std::filesystem::path dir = std::filesystem::path("/tmp") / ("halvon-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return core::fail(core::ErrorCode::io,
                      "create private temporary folder failed: " + std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return core::fail(core::ErrorCode::io, "private temporary folder is not safe to use: " + dir.string());
  }
  return dir;
}

}  // namespace update
