#pragma once
// Content keys (MD5) of files on disk, remembered by each file's identity (device, inode, size,
// modification and change times) so that a file seen before is not read again: the key of an
// unchanged file comes from memory, and any change to the file changes its identity and is hashed
// afresh.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/result.hpp"

namespace attachments {

class FileContentKeys {
 public:
  using Clock = std::chrono::system_clock;
  explicit FileContentKeys(std::size_t capacity = 4096) : capacity_(capacity) {}

  // The file's MD5 (lower-case hex); `now` is when the caller asks (tests pass their own).
  // Errors: "read attachment metadata failed: <e>" (not_found, not_allowed or io) and those of
  // file_md5_hex. A caller that needs the file's bytes too passes `content`: when the file has to
  // be read for its key, the bytes read are left there (else it stays empty), so it is read once.
  core::Expected<std::string> key_of(const std::string& path, Clock::time_point now = Clock::now(),
                                     std::optional<std::string>* content = nullptr);

  // How many times a file was read to compute its key.
  std::size_t hashes() const;

 private:
  struct Identity {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Known {
    Identity identity;
    std::int64_t hashed_at_ns = 0;
    std::string key;
  };
  struct FileId {
    std::uint64_t dev = 0, ino = 0;
    bool operator==(const FileId&) const = default;
  };
  struct FileIdHash {
    std::size_t operator()(const FileId& f) const noexcept { return f.dev * 0x9E3779B97F4A7C15ull ^ f.ino; }
  };

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<FileId, Known, FileIdHash> known_;
  std::size_t hashes_ = 0;
};

// The one the attachment parse uses, for the program's life.
FileContentKeys& file_content_keys();

}  // namespace attachments
