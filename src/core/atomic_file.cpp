#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace core {
namespace {

// Attempts at a fresh temporary name before giving up; a clash needs another writer to have drawn
// the same 64 random bits, so more than one retry means something else is wrong.
constexpr int kNameAttempts = 16;

// Room left in a file name (255 bytes on Linux) for the temporary file's own additions.
constexpr std::size_t kMaxBaseName = 200;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string temporary_name(const std::string& name) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string base = name.substr(0, kMaxBaseName);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  return "." + base + suffix;
}

int fsync_retrying(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Writes, flushes and closes the temporary file; the caller removes it when this fails.
std::error_code fill(int fd, std::string_view bytes, const struct stat* replaced, WriteFn write_fn) {
  std::error_code ec = write_all(fd, bytes, write_fn);
  if (!ec && replaced && ::fchmod(fd, replaced->st_mode & 0777) != 0) ec = last_error();
  if (!ec && fsync_retrying(fd) != 0) ec = last_error();
  // close() may report a write the file system deferred, so its answer counts too.
  if (::close(fd) != 0 && !ec && errno != EINTR) ec = last_error();
  return ec;
}

}  // namespace

std::error_code write_all(int fd, std::string_view bytes, WriteFn write_fn) {
  while (!bytes.empty()) {
    ssize_t n = write_fn(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write that takes nothing and reports no error would loop forever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code write_all(int fd, std::string_view bytes) { return write_all(fd, bytes, ::write); }

std::expected<void, std::error_code> write_file_atomically_at(int dir_fd, const std::string& name,
                                                              std::string_view bytes, mode_t mode,
                                                              WriteFn write_fn) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  struct stat old {};
  bool replaces_file =
      ::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  // The file stays private while it is written when it will take an older file's bits later.
  mode_t create_mode = replaces_file ? 0600 : mode;

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temp = temporary_name(name);
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0 && errno != EEXIST) return std::unexpected(last_error());
  }
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));

  std::error_code ec = fill(fd, bytes, replaces_file ? &old : nullptr, write_fn);
  if (!ec && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return std::unexpected(ec);
  }
  (void)fsync_retrying(dir_fd);
  return {};
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes, mode_t mode,
                                                           WriteFn write_fn) {
  if (path.filename().empty()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::unexpected(last_error());
  auto written = write_file_atomically_at(dir_fd, path.filename().native(), bytes, mode, write_fn);
  ::close(dir_fd);
  return written;
}

std::expected<void, std::error_code> write_file_atomically_at(int dir_fd, const std::string& name,
                                                              std::string_view bytes, mode_t mode) {
  return write_file_atomically_at(dir_fd, name, bytes, mode, [](int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
  });
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes, mode_t mode) {
  return write_file_atomically(path, bytes, mode,
                               [](int fd, const void* data, size_t size) { return ::write(fd, data, size); });
}

}  // namespace core
