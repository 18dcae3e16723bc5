#include "attachments/file_keys.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "attachments/sources.hpp"

namespace attachments {
namespace {

// A file changed this close before its hash was taken may change again within the same tick
// of the file system's clock without its times moving; its remembered key is not trusted and
// the file is hashed again (the "racily clean" case of version control systems).
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

std::int64_t ns_of(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

core::Expected<std::string> FileContentKeys::key_of(const std::string& path, Clock::time_point now,
                                                    std::optional<std::string>* content) {
  if (content) content->reset();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    return core::fail(
        core::errno_error(err, "read attachment metadata failed: " + std::string(std::strerror(err))));
  }
  const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  const Identity identity{static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  {
    std::lock_guard lock(mutex_);
    auto it = known_.find(id);
    if (it != known_.end() && it->second.identity == identity &&
        identity.mtime_ns < it->second.hashed_at_ns - kRacyWindowNs &&
        identity.ctime_ns < it->second.hashed_at_ns - kRacyWindowNs)
      return it->second.key;
  }
  core::Expected<std::string> key;
  if (content) {
    std::string bytes;
    key = read_file_md5_hex(path, bytes);
    if (key) *content = std::move(bytes);
  } else {
    key = file_md5_hex(path);
  }
  if (!key) return key;
  std::lock_guard lock(mutex_);
  ++hashes_;
  if (known_.size() >= capacity_ && !known_.contains(id)) known_.clear();
  // Remembered under the identity seen before reading: a change while reading moves the file's
  // times past that, so the next ask hashes again.
  known_[id] = Known{identity, now_ns, *key};
  return key;
}

std::size_t FileContentKeys::hashes() const {
  std::lock_guard lock(mutex_);
  return hashes_;
}

FileContentKeys& file_content_keys() {
  static FileContentKeys keys;
  return keys;
}

}  // namespace attachments
