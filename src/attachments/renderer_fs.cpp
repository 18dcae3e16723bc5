#include "attachments/renderer_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "attachments/cache.hpp"
#include "attachments/sources.hpp"
#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;
using json = nlohmann::json;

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

std::string sys_error() { return std::strerror(errno); }

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto e : list)
    if (s.ends_with(e)) return true;
  return false;
}

}  // namespace

core::Expected<fs::path> normalize_existing_path(std::string_view path) {
  std::string trimmed(text::trim(path));
  if (trimmed.empty()) return core::fail(core::ErrorCode::invalid_argument, "path is required");
  std::error_code ec;
  auto p = fs::canonical(fs::path(trimmed), ec);
  if (ec) return core::fail(core::ErrorCode::io, "resolve path failed: " + ec.message());
  return p;
}

core::Expected<fs::path> normalize_requested_path(std::string_view path) {
  std::string trimmed(text::trim(path));
  if (trimmed.empty()) return core::fail(core::ErrorCode::invalid_argument, "path is required");
  std::error_code ec;
  fs::path p(trimmed);
  if (fs::exists(p, ec)) return normalize_existing_path(trimmed);
  fs::path stripped = p;
  while (stripped.has_relative_path() && stripped.filename().empty()) stripped = stripped.parent_path();
  auto name = stripped.filename();
  if (name.empty() || name == ".." || name == "." || !stripped.has_relative_path())
    return core::fail(core::ErrorCode::invalid_argument, "path is required");
  auto parent = stripped.parent_path();
  if (parent.empty()) parent = ".";
  auto canonical_parent = fs::canonical(parent, ec);
  if (ec) return core::fail(core::ErrorCode::io, "resolve path parent failed: " + ec.message());
  return canonical_parent / name;
}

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

bool builtin_renderer_read_allowed(const fs::path& path) {
  for (const auto& root : always_readable_roots())
    if (path_within(root, path)) return true;
  return false;
}

core::Expected<fs::path> ensure_renderer_read_access(core::AppState& state, std::string_view path,
                                                     bool allow_missing) {
  auto normalized = allow_missing ? normalize_requested_path(path) : normalize_existing_path(path);
  if (!normalized) return normalized;
  if (builtin_renderer_read_allowed(*normalized)) return normalized;
  std::lock_guard lock(state.renderer_fs_access_mutex);
  const auto& grants = state.renderer_fs_access;
  if (grants.paths.contains(normalized->string())) return normalized;
  for (const auto& root : grants.roots)
    if (path_within(fs::path(root), *normalized)) return normalized;
  return core::fail(core::ErrorCode::not_allowed, "renderer fs access denied");
}

core::Expected<json> renderer_fs_exists(core::AppState& state, std::string_view path) {
  auto p = ensure_renderer_read_access(state, path, true);
  if (!p) return std::unexpected(p.error());
  std::error_code ec;
  return json(fs::exists(*p, ec));
}

core::Expected<json> renderer_fs_stat(core::AppState& state, std::string_view path) {
  auto p = ensure_renderer_read_access(state, path, false);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0) return core::fail(core::ErrorCode::io, "stat failed: " + sys_error());
  json out = json::object();
  out["isFile"] = S_ISREG(st.st_mode);
  out["isDirectory"] = S_ISDIR(st.st_mode);
  out["size"] = static_cast<std::uint64_t>(st.st_size);
  return out;
}

core::Expected<json> renderer_fs_read_dir(core::AppState& state, std::string_view path) {
  auto p = ensure_renderer_read_access(state, path, false);
  if (!p) return std::unexpected(p.error());
  DIR* dir = ::opendir(p->c_str());
  if (!dir) return core::fail(core::ErrorCode::io, "read dir failed: " + sys_error());
  json out = json::array();
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) {
        std::string err = sys_error();
        ::closedir(dir);
        return core::fail(core::ErrorCode::io, "read dir entry failed: " + err);
      }
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      std::string err = sys_error();
      ::closedir(dir);
      return core::fail(core::ErrorCode::io, "read dir entry metadata failed: " + err);
    }
    json entry = json::object();
    entry["name"] = text::repaired(name);
    entry["path"] = text::repaired((*p / std::string(name)).string());
    entry["isDirectory"] = S_ISDIR(st.st_mode);
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

core::Expected<json> renderer_fs_read_file(core::AppState& state, std::string_view path) {
  auto p = ensure_renderer_read_access(state, path, false);
  if (!p) return std::unexpected(p.error());
  auto bytes = read_whole_file(*p);
  if (!bytes) return core::fail(bytes.error().code, "read file failed: " + bytes.error().message);
  json out = json::array();
  auto& arr = out.get_ref<json::array_t&>();
  arr.reserve(bytes->size());
  for (unsigned char c : *bytes) arr.emplace_back(static_cast<std::uint64_t>(c));
  return out;
}

core::Expected<json> renderer_fs_read_text_file(core::AppState& state, std::string_view path) {
  auto p = ensure_renderer_read_access(state, path, false);
  if (!p) return std::unexpected(p.error());
  auto bytes = read_whole_file(*p);
  if (!bytes) return core::fail(bytes.error().code, "read text file failed: " + bytes.error().message);
  if (!text::is_valid(*bytes))
    return core::fail(core::ErrorCode::io, "read text file failed: stream did not contain valid UTF-8");
  return json(std::move(*bytes));
}

core::Expected<json> renderer_fs_copy_file(core::AppState& state, std::string_view from,
                                           std::string_view to) {
  auto src = ensure_renderer_read_access(state, from, false);
  if (!src) return std::unexpected(src.error());
  auto dst = normalize_requested_path(to);
  if (!dst) return std::unexpected(dst.error());
  if (!builtin_renderer_read_allowed(*dst))
    return core::fail(core::ErrorCode::not_allowed, "renderer fs write access denied");
  // normalize_requested_path resolves an existing target, so a link there has been followed:
  // look at the name as given too.
  struct stat lst {};
  std::string given(text::trim(to));
  if (::lstat(given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    return core::fail(core::ErrorCode::invalid_argument, "copy file failed: target is a symbolic link");
  if (::lstat(dst->c_str(), &lst) == 0) {
    if (S_ISLNK(lst.st_mode))
      return core::fail(core::ErrorCode::invalid_argument, "copy file failed: target is a symbolic link");
    if (S_ISDIR(lst.st_mode))
      return core::fail(core::ErrorCode::invalid_argument, "copy file failed: Is a directory");
  }
  int in = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return core::fail(core::ErrorCode::io, "copy file failed: " + sys_error());
  struct stat sst {};
  ::fstat(in, &sst);
  fs::path tmp = *dst;
  tmp += ".halvon-copy-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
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
      errno = ec.value();
      err = sys_error();
      break;
    }
  }
  ::close(in);
  ::fchmod(out, sst.st_mode & 07777);
  if (::close(out) != 0 && err.empty()) err = sys_error();
  if (err.empty() && ::rename(tmp.c_str(), dst->c_str()) != 0) err = sys_error();
  if (!err.empty()) {
    ::unlink(tmp.c_str());
    return core::fail(core::ErrorCode::io, "copy file failed: " + err);
  }
  return json(nullptr);
}

core::Expected<json> read_image_data_url(core::AppState& state, std::string_view path,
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
  if (!ends_with_any(lower, {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".avif", ".svg"}) &&
      type != "image/svg+xml")
    return core::fail(core::ErrorCode::invalid_argument, "unsupported image file");
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0)
    return core::fail(core::ErrorCode::io, "read image metadata failed: " + sys_error());
  if (!S_ISREG(st.st_mode)) return core::fail(core::ErrorCode::invalid_argument, "path is not a file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPreviewImageBytes)
    return core::fail(core::ErrorCode::invalid_argument, "image is too large to preview");
  auto bytes = read_whole_file(*p);
  if (!bytes) return core::fail(bytes.error().code, "read image failed: " + bytes.error().message);
  return json("data:" + type + ";base64," + base64_encode(*bytes));
}

}  // namespace attachments
