/*
 * Opens, writes and closes one output file with errno-style results, and moves a finished partial
 * file to its cached name.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.hpp"
#include "update/download_parts.hpp"

namespace update {
namespace fs = std::filesystem;

int OutFile::open(const fs::path& p, bool append) {
  close();
  // O_NOFOLLOW makes the open fail when the last path component is a symlink.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  fd_ = ::open(p.c_str(), flags, 0666);
  return fd_ < 0 ? errno : 0;
}

int OutFile::write_all(const char* d, std::size_t n) {
  return core::write_all(fd_, std::string_view(d, n)).value();
}

int OutFile::close() {
  int rc = 0;
  if (fd_ >= 0 && ::close(fd_) != 0) rc = errno;
  fd_ = -1;
  return rc;
}

core::Expected<void> finish(const fs::path& partial, const fs::path& cached) {
  std::error_code ec;
  if (fs::exists(cached, ec)) fs::remove(cached, ec);
  // This overwrites ec, so the rename alone decides the result.
  fs::rename(partial, cached, ec);
  if (ec) return core::fail(core::ErrorCode::io, "finalize temp installer file failed: " + ec.message());
  return {};
}

}  // namespace update
