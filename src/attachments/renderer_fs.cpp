/*
 * Answers the renderer's file requests (existence, stat, listing, reading, copying, image
 * previews) as JSON, within the folders it may see. A path is first normalised and checked by
 * ensure_renderer_read_access against the built-in roots and the grants in AppState, which are
 * read under their mutex. Operations that need content or metadata then go through open_for_read,
 * which checks the place actually reached and returns a descriptor with its stat. From there the
 * work is done on the descriptor and not on the path, so the object checked is the object read.
 * Copy targets follow a narrower rule: built-in roots only.
 */
#include "attachments/renderer_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "attachments/cache.hpp"
#include "attachments/sources.hpp"
#include "core/atomic_file.hpp"
#include "core/fd_walk.hpp"
#include "core/json_bytes.hpp"
#include "core/paths.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;
using core::Json;

// The configured app home replaces ".halvon" under the home folder, while the other two roots are
// added whenever a home folder is known. With neither, the list is empty and only grants give
// access. It is built anew on each call, so a changed home takes effect at once.
std::vector<fs::path> always_readable_roots() {
  std::vector<fs::path> roots;
  auto home = core::paths::home_dir();
  if (auto app = logging::app_home_dir())
    roots.push_back(*app);
  else if (home)
    roots.push_back(*home / ".halvon");
  if (home) {
    roots.push_back(*home / ".halvon-test");
    roots.push_back(*home / ".halvon-templates");
  }
  return roots;
}

// Reads errno, so it must run before any other call that can change it, closedir and unlink
// included.
std::string sys_error() { return std::strerror(errno); }

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto e : list)
    if (s.ends_with(e)) return true;
  return false;
}

}  // namespace

// Resolves links and ".." on disk, so the result can be compared with a root component by
// component. The path must exist, or this is an error.
core::Expected<fs::path> normalize_existing_path(std::string_view path) {
  std::string trimmed(text::trim(path));
  if (trimmed.empty()) return core::fail(core::ErrorCode::invalid_argument, "path is required");
  std::error_code ec;
  auto p = fs::canonical(fs::path(trimmed), ec);
  if (ec) return core::fail(core::ErrorCode::io, "resolve path failed: " + ec.message());
  return p;
}

// Also accepts a path whose last component doesn't exist yet, as a copy target or an existence
// test needs. Only that one name may be missing: for "/data/new/" with "/data" present, the
// separator is dropped, "/data" is resolved and "new" is put back.
core::Expected<fs::path> normalize_requested_path(std::string_view path) {
  std::string trimmed(text::trim(path));
  if (trimmed.empty()) return core::fail(core::ErrorCode::invalid_argument, "path is required");
  std::error_code ec;
  fs::path p(trimmed);
  // An existing path is resolved in full, so a link in its last component is followed too.
  if (fs::exists(p, ec)) return normalize_existing_path(trimmed);
  fs::path stripped = p;
  while (stripped.has_relative_path() && stripped.filename().empty()) stripped = stripped.parent_path();
  auto name = stripped.filename();
  // A last component of "." or ".." can't be appended as a plain name without undoing the resolved
  // parent, and a bare root has no name to append.
  if (name.empty() || name == ".." || name == "." || !stripped.has_relative_path())
    return core::fail(core::ErrorCode::invalid_argument, "path is required");
  auto parent = stripped.parent_path();
  // A bare name such as "notes.txt" has an empty parent, which canonical would reject; it means
  // the current folder.
  if (parent.empty()) parent = ".";
  auto canonical_parent = fs::canonical(parent, ec);
  if (ec) return core::fail(core::ErrorCode::io, "resolve path parent failed: " + ec.message());
  return canonical_parent / name;
}

// Compares whole components, so "/a/bc" is not within "/a/b" as a string prefix test would claim,
// while a root is within itself. Nothing is resolved here: a ".." or a link in either path would
// mislead it, so callers pass normalised paths.
bool path_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
    ++p;
  }
  return true;
}

// Needs no AppState and ignores grants, which is why copying uses it alone to judge the target.
bool builtin_renderer_read_allowed(const fs::path& path) {
  for (const auto& root : always_readable_roots())
    if (path_within(root, path)) return true;
  return false;
}

namespace {

// A granted path matches only as the exact same string, while a granted root covers everything
// below it. The function takes the mutex itself and is also called during the descriptor walk, so
// the lock is held for one lookup and not for the file work.
bool renderer_read_allowed(core::AppState& state, const fs::path& normalized) {
  if (builtin_renderer_read_allowed(normalized)) return true;
  std::lock_guard lock(state.renderer_fs_access_mutex);
  const auto& grants = state.renderer_fs_access;
  if (grants.paths.contains(normalized.string())) return true;
  for (const auto& root : grants.roots)
    if (path_within(fs::path(root), normalized)) return true;
  return false;
}

// The message leaves out the path and the rule that refused it.
std::unexpected<core::Error> access_denied() {
  return core::fail(core::ErrorCode::not_allowed, "renderer fs access denied");
}

// Takes the error number as a value, so building the message can't be upset by a later change of
// errno.
std::unexpected<core::Error> failed(std::string_view what, int err) {
  return core::fail(core::ErrorCode::io, std::string(what) + ": " + std::strerror(err));
}

// A checked path opened for reading: the check is made again on where the descriptor walk really
// arrives, and the last component is opened there without following a link, so a link swapped in
// after the check never leads out of the grants. O_NONBLOCK: a FIFO must not hold the call.
struct Opened {
  core::fd_walk::Fd fd;
  // Taken from the open descriptor, so type and size belong to the file that will be read, even if
  // the name is replaced meanwhile.
  struct stat st {};
};

// `what` opens the error message, and `flags` adds to the open flags, such as O_DIRECTORY for a
// listing. A missing path is an error here.
core::Expected<Opened> open_for_read(core::AppState& state, std::string_view path, std::string_view what,
                                     int flags = 0) {
  auto p = ensure_renderer_read_access(state, path, false);
  if (!p) return std::unexpected(p.error());
  auto where =
      core::fd_walk::walk(p->string(), core::fd_walk::LastLink::Follow,
                          [&](const std::string& real) { return renderer_read_allowed(state, real); });
  if (!where) {
    // An error number of zero means that no system call failed: the walk was stopped by the access
    // check, so it is reported as a denial.
    if (where.error().errno_value == 0) return access_denied();
    return failed(what, where.error().errno_value);
  }
  Opened out{core::fd_walk::Fd(::openat(where->folder.get(), where->name.c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags)),
             {}};
  if (!out.fd) return failed(what, errno);
  if (::fstat(out.fd.get(), &out.st) != 0) return failed(what, errno);
  return out;
}

// The rest of an opened file, refused before reading when it is larger than `max_bytes`; a
// file that grows while it is read is refused too rather than read past the limit.
using TooLarge = std::function<std::unexpected<core::Error>(std::optional<std::uint64_t> size)>;

// `Buffer` is std::string for text, or the byte vector an answer's byte array takes over.
template <class Buffer = std::string>
core::Expected<Buffer> read_opened(const Opened& opened, std::string_view what, std::uint64_t max_bytes,
                                   const TooLarge& too_large) {
  auto size = static_cast<std::uint64_t>(opened.st.st_size);
  if (size > max_bytes) return too_large(size);
  Buffer data;
  // Reserved after the size test, so a huge file can't cause a huge allocation.
  data.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(opened.fd.get(), buf, sizeof buf);
    // A signal interrupted the read before any data arrived; the call is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(what, errno);
    if (n == 0) break;
    // Tested before the append, so the buffer never passes the limit. With a limit of 100 bytes, a
    // file of 90 that has grown to 120 by the time it is read is refused here, without a size
    // because the final one isn't known.
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) return too_large(std::nullopt);
    data.insert(data.end(), buf, buf + n);
  }
  return data;
}

// A whole regular file of at most `max_bytes`.
template <class Buffer = std::string>
core::Expected<Buffer> read_checked_file(core::AppState& state, std::string_view path, std::string_view what,
                                         std::uint64_t max_bytes) {
  HALVON_TRY(opened, open_for_read(state, path, what));
  // Folders, FIFOs and devices stop here, before any read; a FIFO in particular has no meaningful
  // size to test.
  if (!S_ISREG(opened.st.st_mode))
    return core::fail(core::ErrorCode::invalid_argument, std::string(what) + ": not a regular file");
  return read_opened<Buffer>(opened, what, max_bytes, [&](std::optional<std::uint64_t> size) {
    std::string text = std::string(what) + ": file is too large";
    // The size is known only when the stat already exceeded the limit, so a file that grew gets
    // the shorter message.
    if (size) text += " (" + std::to_string(*size) + " bytes, at most " + std::to_string(max_bytes) + ")";
    return core::fail(core::ErrorCode::invalid_argument, std::move(text));
  });
}

}  // namespace

// Returns the normalised path, which callers should use in place of the one they were given. With
// `allow_missing`, the last component may be absent, and the access rule is applied to the name it
// would have.
core::Expected<fs::path> ensure_renderer_read_access(core::AppState& state, std::string_view path,
                                                     bool allow_missing) {
  auto normalized = allow_missing ? normalize_requested_path(path) : normalize_existing_path(path);
  if (!normalized) return normalized;
  if (renderer_read_allowed(state, *normalized)) return normalized;
  return access_denied();
}

// A missing file in a readable folder answers false, but a path outside the grants is an error, so
// existence there is not revealed. A missing parent folder is an error too.
core::Expected<Json> renderer_fs_exists(core::AppState& state, std::string_view path) {
  auto p = ensure_renderer_read_access(state, path, true);
  if (!p) return std::unexpected(p.error());
  std::error_code ec;
  return Json(fs::exists(*p, ec));
}

// Links were resolved on the way, so this describes the target. Something that is neither file nor
// folder answers false to both.
core::Expected<Json> renderer_fs_stat(core::AppState& state, std::string_view path) {
  HALVON_TRY(opened, open_for_read(state, path, "stat failed"));
  Json out = Json::object();
  out["isFile"] = S_ISREG(opened.st.st_mode);
  out["isDirectory"] = S_ISDIR(opened.st.st_mode);
  out["size"] = static_cast<std::uint64_t>(opened.st.st_size);
  return out;
}

core::Expected<Json> renderer_fs_read_dir(core::AppState& state, std::string_view path) {
  // This path is kept to build the entries' paths; open_for_read makes its own check for the
  // descriptor.
  auto p = ensure_renderer_read_access(state, path, false);
  if (!p) return std::unexpected(p.error());
  // O_DIRECTORY makes the open itself fail on anything but a folder.
  HALVON_TRY(opened, open_for_read(state, path, "read dir failed", O_DIRECTORY));
  // Ownership passes to the stream only on success, so the descriptor is released after the null
  // test and stays with its wrapper on failure.
  DIR* dir = ::fdopendir(opened.fd.get());
  if (!dir) return core::fail(core::ErrorCode::io, "read dir failed: " + sys_error());
  (void)opened.fd.release();  // the stream owns it now
  Json out = Json::array();
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) {
        // The text is saved first because closedir may overwrite errno.
        std::string err = sys_error();
        ::closedir(dir);
        return core::fail(core::ErrorCode::io, "read dir entry failed: " + err);
      }
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looks the entry up relative to the open folder and does not follow links, so a link to a
    // folder is listed with isDirectory false. If an entry can't be examined, the whole listing
    // fails.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      std::string err = sys_error();
      ::closedir(dir);
      return core::fail(core::ErrorCode::io, "read dir entry metadata failed: " + err);
    }
    Json entry = Json::object();
    // File names can hold any bytes, but JSON text must be valid UTF-8.
    entry["name"] = text::repaired(name);
    // Built on the resolved folder, so listing through a link gives the real paths.
    entry["path"] = text::repaired((*p / std::string(name)).string());
    entry["isDirectory"] = S_ISDIR(st.st_mode);
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

core::Expected<Json> renderer_fs_read_file(core::AppState& state, std::string_view path) {
  HALVON_TRY(bytes, read_checked_file<std::vector<std::uint8_t>>(state, path, "read file failed",
                                                                 kMaxRendererReadBytes));
  // Written straight into the answer as the array of numbers, never built as one value per byte;
  // the answer takes the buffer over.
  return core::byte_array(std::move(bytes));
}

// Bytes that aren't UTF-8 are an error rather than being replaced, so the renderer never gets
// altered text without knowing; an empty file gives an empty string.
core::Expected<Json> renderer_fs_read_text_file(core::AppState& state, std::string_view path) {
  HALVON_TRY(bytes, read_checked_file(state, path, "read text file failed", kMaxRendererReadBytes));
  if (!text::is_valid(bytes))
    return core::fail(core::ErrorCode::io, "read text file failed: stream did not contain valid UTF-8");
  return Json(std::move(bytes));
}

// Copies through a temporary file beside the target and renames it into place, so the target holds
// either its old content or the complete new one. An existing regular file is replaced, and there
// is no size limit because the data passes through a fixed buffer.
core::Expected<Json> renderer_fs_copy_file(core::AppState& state, std::string_view from,
                                           std::string_view to) {
  auto src = ensure_renderer_read_access(state, from, false);
  if (!src) return std::unexpected(src.error());
  auto dst = normalize_requested_path(to);
  if (!dst) return std::unexpected(dst.error());
  // A grant gives reading only: even a granted folder can't be written to unless it lies in a
  // built-in root.
  if (!builtin_renderer_read_allowed(*dst))
    return core::fail(core::ErrorCode::not_allowed, "renderer fs write access denied");
  // normalize_requested_path resolves an existing target, so a link there has been followed:
  // look at the name as given too.
  struct stat lst {};
  // The lstat needs the name before resolution; on the normalised target alone, a link would
  // already have turned into what it points at.
  std::string given(text::trim(to));
  if (::lstat(given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    return core::fail(core::ErrorCode::invalid_argument, "copy file failed: target is a symbolic link");
  if (::lstat(dst->c_str(), &lst) == 0) {
    if (S_ISLNK(lst.st_mode))
      return core::fail(core::ErrorCode::invalid_argument, "copy file failed: target is a symbolic link");
    if (S_ISDIR(lst.st_mode))
      return core::fail(core::ErrorCode::invalid_argument, "copy file failed: Is a directory");
  }
  HALVON_TRY(source, open_for_read(state, from, "copy file failed"));
  if (!S_ISREG(source.st.st_mode))
    return core::fail(core::ErrorCode::invalid_argument, "copy file failed: not a regular file");
  int in = source.fd.get();
  const struct stat& sst = source.st;
  // Kept in the target's folder so the rename stays on one file system, where it is atomic. The
  // process id and clock reading make the name unlikely to be taken.
  fs::path tmp = *dst;
  tmp += ".halvon-copy-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // O_EXCL fails if the name exists instead of writing into it. The umask can remove bits from the
  // mode given here, which is why fchmod sets it again after the data is written.
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, sst.st_mode & 07777);
  if (out < 0) {
    std::string err = sys_error();
    ::close(in);
    return core::fail(core::ErrorCode::io, "copy file failed: " + err);
  }
  char buf[65536];
  std::string err;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = sys_error();
      break;
    }
    if (n == 0) break;
    if (std::error_code ec = core::write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
      // write_all reports through its return value, so the code is put into errno for sys_error to
      // put into words.
      errno = ec.value();
      err = sys_error();
      break;
    }
  }
  ::fchmod(out, sst.st_mode & 07777);
  // close can be the first to report a delayed write error, so its result counts; an earlier error
  // is kept because it is nearer the cause.
  if (::close(out) != 0 && err.empty()) err = sys_error();
  // Reached only when reading, writing and closing all worked. On any failure the temporary file
  // is unlinked and the target stays as it was.
  if (err.empty() && ::rename(tmp.c_str(), dst->c_str()) != 0) err = sys_error();
  if (!err.empty()) {
    ::unlink(tmp.c_str());
    return core::fail(core::ErrorCode::io, "copy file failed: " + err);
  }
  return Json(nullptr);
}

// Settles the MIME type before opening anything, so an unsupported name is refused without reading
// the file.
core::Expected<Json> read_image_data_url(core::AppState& state, std::string_view path,
                                         const std::optional<std::string>& mime) {
  auto p = ensure_renderer_read_access(state, path, false);
  if (!p) return std::unexpected(p.error());
  std::string as_text = text::repaired(p->string());
  if (text::trim(as_text).empty()) return core::fail(core::ErrorCode::invalid_argument, "path is required");
  std::string lower = text::ascii_lower(as_text);
  std::string hint = normalized_mime_base(mime.value_or(""));
  auto hint_usable = [&] {
    if (!hint.starts_with("image/") || hint == "image/*") return false;
    for (char c : hint)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' || c == '+'))
        return false;
    return true;
  };
  // SVG is settled first, by extension or hint; next comes a usable hint, then the extension. So
  // "photo.png" with the hint "image/webp" is labelled image/webp.
  std::string type;
  if (lower.ends_with(".svg") || hint == "image/svg+xml" || hint == "image/svg")
    type = "image/svg+xml";
  else if (hint_usable())
    type = hint;
  else if (ends_with_any(lower, {".jpg", ".jpeg"}))
    type = "image/jpeg";
  else if (lower.ends_with(".gif"))
    type = "image/gif";
  else if (lower.ends_with(".webp"))
    type = "image/webp";
  else if (lower.ends_with(".bmp"))
    type = "image/bmp";
  else
    type = "image/png";
  // A hint alone doesn't admit a file, except for SVG: "icon" without an extension passes with
  // "image/svg+xml" but is refused with "image/png".
  if (!ends_with_any(lower, {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".avif", ".svg"}) &&
      type != "image/svg+xml")
    return core::fail(core::ErrorCode::invalid_argument, "unsupported image file");
  HALVON_TRY(opened, open_for_read(state, path, "read image metadata failed"));
  if (!S_ISREG(opened.st.st_mode)) return core::fail(core::ErrorCode::invalid_argument, "path is not a file");
  // The callback ignores the size, so a file over the limit and one that grows past it give the
  // same message.
  HALVON_TRY(bytes, read_opened(opened, "read image failed", kMaxPreviewImageBytes, [](auto) {
               return core::fail(core::ErrorCode::invalid_argument, "image is too large to preview");
             }));
  return Json("data:" + type + ";base64," + base64_encode(bytes));
}

}  // namespace attachments
