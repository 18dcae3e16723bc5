#include "scoped_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "fs_scope.hpp"

namespace shell::scoped_fs {
namespace {

using fs_scope::Fd;
using fs_scope::LastLink;
using nlohmann::json;

// Deeper trees than this are not removed: each level holds a descriptor open.
constexpr int kMaxRemoveDepth = 256;

core::Error system_failure(std::string_view what, const std::string& path, int err) {
  std::error_code ec(err, std::generic_category());
  return core::system_error(ec, std::string(what) + " " + path + ": " + ec.message());
}

// The walk's own failure in the words of the operation: a refusal stays a refusal.
core::Error walk_failure(std::string_view what, const std::string& path, const fs_scope::PlaceFailure& f) {
  return f.errno_value == 0 ? f.error : system_failure(what, path, f.errno_value);
}

std::int64_t millis(const struct timespec& ts) {
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The kind of a link found in a listing, when its target is inside the scope.
std::pair<bool, bool> link_kind(const Scope& scope, std::string_view home, const std::string& real_path) {
  auto target = fs_scope::place_at(scope, home, real_path, LastLink::Follow);
  struct stat st {};
  if (!target || ::fstatat(target->folder.get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {false, false};
  return {S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
}

bool is_dir_at(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The parent of a normalised path, "" for "/" and its direct children.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// A folder that may be made on the way to a requested one: inside the scope, or a folder
// between the home folder and it, which must then be exactly where its path says.
Scope ancestor_scope(const Scope& scope, std::string_view home, const std::string& folder) {
  if (fs_scope::matches(scope, home, folder)) return scope;
  auto home_norm = fs_scope::normalize(home);
  if (!home_norm || *home_norm == "/" || !folder.starts_with(*home_norm + "/")) return {};
  return {"$HOME" + folder.substr(home_norm->size())};
}

core::Result make_dir_walk(const Scope& scope, std::string_view home, const std::string& path, bool recursive,
                           int depth) {
  auto where = fs_scope::place_at(scope, home, path, LastLink::Follow);
  if (!where && recursive && where.error().errno_value == ENOENT && depth < kMaxRemoveDepth) {
    std::string parent = parent_of(path);
    Scope parent_scope = ancestor_scope(scope, home, parent);
    if (parent.empty() || parent_scope.empty()) return std::unexpected(where.error().error);
    if (auto made = make_dir_walk(parent_scope, home, parent, true, depth + 1); !made) return made;
    where = fs_scope::place_at(scope, home, path, LastLink::Follow);
  }
  if (!where) return std::unexpected(walk_failure("failed to create directory", path, where.error()));
  if (::mkdirat(where->folder.get(), where->name.c_str(), 0777) == 0) return nullptr;
  int err = errno;
  // What is already there is fine when it is a folder, as a recursive make expects.
  if (err == EEXIST && is_dir_at(where->folder.get(), where->name)) return nullptr;
  return std::unexpected(system_failure("failed to create directory", path, err));
}

// Removes `name` in `folder`, and all below it for a folder, never following a link: a link
// is removed itself. Answers 0 or an errno; a name already gone is no failure.
int remove_tree(int folder, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) {
    if (depth >= kMaxRemoveDepth) return ENAMETOOLONG;
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      DIR* dir = ::fdopendir(fd);
      if (!dir) {
        int err = errno;
        ::close(fd);
        return err;
      }
      std::vector<std::string> names;
      errno = 0;
      while (dirent* entry = ::readdir(dir)) {
        std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(std::move(child));
      }
      int err = errno;
      for (const auto& child : names)
        if (!err) err = remove_tree(::dirfd(dir), child, depth + 1);
      ::closedir(dir);
      if (err) return err;
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
      return errno;
    }
    // Swapped for something else since it was looked at: whatever it is now is removed itself.
    if (errno != ELOOP && errno != ENOTDIR) return errno;
  }
  if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (errno == EISDIR) return remove_tree(folder, name, depth);  // swapped back
  return errno;
}

}  // namespace

core::Result list_dir(const Scope& scope, std::string_view home, const std::string& path) {
  constexpr std::string_view what = "failed to read directory";
  auto where = fs_scope::place_at(scope, home, path, LastLink::Follow);
  if (!where) return std::unexpected(walk_failure(what, path, where.error()));
  int fd =
      ::openat(where->folder.get(), where->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_failure(what, path, errno));
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_failure(what, path, err));
  }
  json entries = json::array();
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    bool known = ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool link = known && S_ISLNK(st.st_mode);
    auto [is_dir, is_file] = link ? link_kind(scope, home, where->real_path + "/" + name)
                                  : std::pair{known && S_ISDIR(st.st_mode), known && S_ISREG(st.st_mode)};
    entries.push_back({{"name", name}, {"isDirectory", is_dir}, {"isFile", is_file}, {"isSymlink", link}});
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err) return std::unexpected(system_failure(what, path, err));
  return entries;
}

core::Result exists(const Scope& scope, std::string_view home, const std::string& path) {
  auto where = fs_scope::place_at(scope, home, path, LastLink::Follow);
  if (!where) {
    if (where.error().errno_value == 0) return std::unexpected(where.error().error);
    return false;  // a missing folder on the way, or a file where a folder should be
  }
  struct stat st {};
  return ::fstatat(where->folder.get(), where->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISLNK(st.st_mode);
}

core::Result stat(const Scope& scope, std::string_view home, const std::string& path) {
  constexpr std::string_view what = "failed to stat";
  auto where = fs_scope::place_at(scope, home, path, LastLink::Follow);
  if (!where) return std::unexpected(walk_failure(what, path, where.error()));
  struct stat st {};
  if (::fstatat(where->folder.get(), where->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(system_failure(what, path, errno));
  // A link here now was swapped in after the walk: it is not looked through.
  if (S_ISLNK(st.st_mode)) return std::unexpected(system_failure(what, path, ELOOP));
  return json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", where->through_link},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", millis(st.st_mtim)},
              {"atime", millis(st.st_atim)},
              {"readonly", (st.st_mode & S_IWUSR) == 0},
              {"mode", st.st_mode}};
}

core::Result make_dir(const Scope& scope, std::string_view home, const std::string& path, bool recursive) {
  return make_dir_walk(scope, home, path, recursive, 0);
}

core::Result remove(const Scope& scope, std::string_view home, const std::string& path, bool recursive) {
  constexpr std::string_view what = "failed to remove";
  auto where = fs_scope::place_at(scope, home, path, LastLink::Keep);
  if (!where) {
    const auto& f = where.error();
    if (f.errno_value == ENOENT && recursive) return nullptr;  // nothing there: nothing to do
    if (f.errno_value == ENOENT)
      return core::fail(core::ErrorCode::not_found, "failed to remove " + path + ": no such file");
    return std::unexpected(walk_failure(what, path, f));
  }
  int folder = where->folder.get();
  const std::string& name = where->name;
  if (recursive) {
    if (int err = remove_tree(folder, name, 0)) return std::unexpected(system_failure(what, path, err));
    return nullptr;
  }
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return core::fail(core::ErrorCode::not_found, "failed to remove " + path + ": no such file");
    return std::unexpected(system_failure(what, path, errno));
  }
  if (::unlinkat(folder, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    if (errno == ENOENT)
      return core::fail(core::ErrorCode::not_found, "failed to remove " + path + ": no such file");
    return std::unexpected(system_failure(what, path, errno));
  }
  return nullptr;
}

}  // namespace shell::scoped_fs
