// The nameless whole image the segment threads fill beside their segment files, so that the join
// names one finished file instead of copying every segment once more after the last byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "update/download_parts.hpp"

namespace update {
namespace fs = std::filesystem;
namespace {

// Room kept free beyond the segment files and the shadow, so that the shadow never takes the
// last of a disk the segment files alone would have fitted on.
constexpr std::uint64_t kSpareBytes = 64ull * 1024 * 1024;

bool room_for_two_copies(int fd, std::uint64_t total) {
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) != 0) return false;
  std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return total <= (free_bytes - std::min(free_bytes, kSpareBytes)) / 2;
}

}  // namespace

ImageShadow::ImageShadow(const fs::path& partial, std::uint64_t total) : total_(total) {
  fs::path dir = partial.parent_path();
  if (dir.empty()) dir = ".";
  // Unlinked from birth: a crash or a failed transfer leaves nothing behind, and the file can
  // still be linked under a name once it is whole (no O_EXCL).
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (!room_for_two_copies(fd, total)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

ImageShadow::~ImageShadow() {
  if (fd_ >= 0) ::close(fd_);
}

void ImageShadow::write(std::uint64_t offset, const char* d, std::size_t n) {
  if (!usable()) return;
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, d, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      retire();
      return;
    }
    d += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
}

void ImageShadow::retire() {
  if (retired_.exchange(true)) return;
  // Gives its blocks back at once; a write racing with this one can leave a few blocks, which
  // go when the file is closed.
  (void)::ftruncate(fd_, 0);
}

bool ImageShadow::usable() const { return fd_ >= 0 && !retired_.load(std::memory_order_relaxed); }

bool ImageShadow::link_as(const fs::path& partial) {
  if (!usable()) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != total_) return false;
  std::error_code ec;
  fs::remove(partial, ec);
  // Linking an open O_TMPFILE by its /proc name needs no privilege, unlike AT_EMPTY_PATH.
  std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace update
