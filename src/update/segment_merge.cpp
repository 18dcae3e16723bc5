// The join of the parallel mode: the segment files, in order, become the partial file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "update/download_parts.hpp"

namespace update {
namespace fs = std::filesystem;
namespace {

// Whether every segment file is there, whole, so that the shadow written beside them holds
// exactly their bytes. Anything else is left to the copy, which reports it in its own words.
bool segments_whole(const fs::path& partial, const std::vector<SegmentPlan>& plan) {
  for (std::size_t i = 0; i < plan.size(); ++i) {
    int fd = ::open(segment_path(partial, i).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 static_cast<std::uint64_t>(st.st_size) == plan[i].last - plan[i].first + 1;
    ::close(fd);
    if (!whole) return false;
  }
  return true;
}

core::Expected<void> copy_segments(const fs::path& partial, std::size_t count) {
  OutFile out;
  if (int e = out.open(partial, false))
    return core::fail(core::ErrorCode::io, "create temp installer part file failed: " + errno_text(e));
  for (std::size_t i = 0; i < count; ++i) {
    fs::path seg = segment_path(partial, i);
    int in = ::open(seg.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return core::fail(core::ErrorCode::io, "open segment file failed: " + errno_text(errno));
    // The kernel copies between the files; no block passes through our memory.
    while (true) {
      ssize_t c = ::copy_file_range(in, nullptr, out.fd(), nullptr, 1 << 30, 0);
      if (c < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL)) {
        std::vector<char> buf(kBlock);
        ssize_t r;
        c = 0;
        while ((r = ::read(in, buf.data(), buf.size())) > 0) {
          if (int e = out.write_all(buf.data(), static_cast<std::size_t>(r))) {
            ::close(in);
            return core::fail(core::ErrorCode::io, "merge segment file failed: " + errno_text(e));
          }
        }
        if (r < 0) c = -1;
      }
      if (c < 0) {
        int e = errno;
        ::close(in);
        return core::fail(core::ErrorCode::io, "merge segment file failed: " + errno_text(e));
      }
      if (c == 0) break;
    }
    ::close(in);
    std::error_code ec;
    fs::remove(seg, ec);
  }
  if (int e = out.close())
    return core::fail(core::ErrorCode::io, "merge segment file failed: " + errno_text(e));
  return {};
}

}  // namespace

core::Expected<void> merge_segments(const fs::path& partial, const std::vector<SegmentPlan>& plan,
                                    ImageShadow* shadow) {
  if (!shadow || !shadow->usable() || !segments_whole(partial, plan) || !shadow->link_as(partial))
    return copy_segments(partial, plan.size());
  std::error_code ec;
  for (std::size_t i = 0; i < plan.size(); ++i) fs::remove(segment_path(partial, i), ec);
  return {};
}

}  // namespace update
