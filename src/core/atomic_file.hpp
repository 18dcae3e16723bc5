#pragma once
// Whole-file writes that a crash, a full disk or a second writer can never leave half done.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace core {

// Replaces the file at `path` with `bytes`: they go to a temporary file with a fresh unique name
// in the same folder, which is written in full, flushed to disk and then renamed over `path`, and
// the folder is flushed after it. A reader sees the old file or the new one, never a part of
// either; two writers at once each leave a whole file, and the last rename wins.
//
// - The new file keeps the permission bits (rwx, not set-id) of the regular file it replaces; a new file
//   gets `mode` less the process's umask.
// - The name `path` itself is replaced: a symbolic link there is replaced by the file, not
//   written through. Resolve the link first to write to its target.
// - The folder must exist and be writable; nothing is created.
//
// On failure answers the system's error of the step that failed, the temporary file is gone and
// the old file is untouched. Once the rename is done the write counts as done: a failure to flush
// the folder afterwards (some file systems cannot) is not reported. Blocks on the disk; thread-safe.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes, mode_t mode = 0666);

// The same with the system's write(2) replaced, so tests can make a write fail halfway, come back
// short or be interrupted.
using WriteFn = ssize_t (*)(int fd, const void* data, size_t size);
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes, mode_t mode,
                                                           WriteFn write_fn);

// The same for the entry `name` of the folder open as `dir_fd`: for callers that have already
// opened, and checked, the folder itself rather than a path to it. `name` is one path component.
std::expected<void, std::error_code> write_file_atomically_at(int dir_fd, const std::string& name,
                                                              std::string_view bytes, mode_t mode = 0666);
std::expected<void, std::error_code> write_file_atomically_at(int dir_fd, const std::string& name,
                                                              std::string_view bytes, mode_t mode,
                                                              WriteFn write_fn);

// Writes every byte of `bytes` to `fd`, going on after short writes and EINTR. Answers the system's
// error of a failed write (an I/O error for a write that takes nothing), else no error.
std::error_code write_all(int fd, std::string_view bytes);
std::error_code write_all(int fd, std::string_view bytes, WriteFn write_fn);

}  // namespace core
