#include "fs_scope.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <system_error>

namespace shell::fs_scope {
namespace {

std::unexpected<core::Error> forbidden(std::string_view path, std::string_view why = {}) {
  std::string text = "forbidden path: " + std::string(path);
  if (!why.empty()) text += " (" + std::string(why) + ")";
  return core::fail(core::ErrorCode::not_allowed, std::move(text));
}

std::string expand_home(std::string_view pattern, std::string_view home) {
  if (pattern.starts_with("$HOME")) return std::string(home) + std::string(pattern.substr(5));
  return std::string(pattern);
}

bool pattern_matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with("/**")) {
    auto base = pattern.substr(0, pattern.size() - 3);
    return path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/';
  }
  return path == pattern;
}

}  // namespace

core::Expected<std::string> normalize(std::string_view path) {
  if (path.empty() || path.front() != '/')
    return core::fail(core::ErrorCode::invalid_argument, "path must be absolute: " + std::string(path));
  if (path.find('\0') != std::string_view::npos)
    return core::fail(core::ErrorCode::invalid_argument, std::string("path contains a NUL byte"));
  std::string out;
  std::size_t start = 0;
  while (start < path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto segment = path.substr(start, end - start);
    if (segment == "..")
      return core::fail(core::ErrorCode::invalid_argument,
                        "path must not contain \"..\": " + std::string(path));
    if (!segment.empty() && segment != ".") {
      out += '/';
      out += segment;
    }
    start = end + 1;
  }
  return out.empty() ? std::string("/") : out;
}

bool matches(const std::vector<std::string>& scope, std::string_view home, std::string_view normalized) {
  auto home_norm = normalize(home);
  if (!home_norm || *home_norm == "/") return false;  // without a home there is no app folder
  for (const auto& pattern : scope)
    if (pattern_matches(expand_home(pattern, *home_norm), normalized)) return true;
  return false;
}

core::Expected<std::string> check(const std::vector<std::string>& scope, std::string_view home,
                                  std::string_view path) {
  auto normalized = normalize(path);
  if (!normalized) return forbidden(path, normalized.error().message);
  if (!matches(scope, home, *normalized)) return forbidden(path);

  std::error_code path_ec, home_ec;
  auto real = std::filesystem::weakly_canonical(*normalized, path_ec);
  auto real_home = std::filesystem::weakly_canonical(std::string(home), home_ec);
  if (path_ec || home_ec) return forbidden(path, (path_ec ? path_ec : home_ec).message());
  auto real_norm = normalize(real.string());
  if (!real_norm || !matches(scope, real_home.string(), *real_norm)) return forbidden(path);
  return *normalized;
}

}  // namespace shell::fs_scope

namespace shell::fs_scope {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// As the kernel's own limit on links in one path.
constexpr int kMaxLinks = 40;

void push_components(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(*it);
}

std::unexpected<PlaceFailure> system_error(std::string_view path, int err) {
  std::error_code ec(err, std::generic_category());
  return std::unexpected(
      PlaceFailure{core::system_error(ec, "failed to open " + std::string(path) + ": " + ec.message()), err});
}

std::unexpected<PlaceFailure> refused(std::string_view path, std::string_view why = {}) {
  return std::unexpected(PlaceFailure{forbidden(path, why).error(), 0});
}

}  // namespace

core::Expected<Placed> place(const std::vector<std::string>& scope, std::string_view home,
                             std::string_view normalized) {
  auto placed = place_at(scope, home, normalized, LastLink::Follow);
  if (!placed) return std::unexpected(std::move(placed.error().error));
  return std::move(*placed);
}

std::expected<Placed, PlaceFailure> place_at(const std::vector<std::string>& scope, std::string_view home,
                                             std::string_view normalized, LastLink last_link) {
  std::error_code home_ec;
  auto real_home = std::filesystem::weakly_canonical(std::string(home), home_ec);
  if (home_ec) return refused(normalized, home_ec.message());

  std::deque<std::string> pending;
  push_components(pending, normalized);
  if (pending.empty()) return refused(normalized);
  Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return system_error(normalized, errno);
  std::string folder_path;  // "" is "/"
  int links = 0;
  bool through_link = false;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") return refused(normalized, "a link leads through \"..\"");
    bool last = pending.empty();
    struct stat st {};
    if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (last && errno == ENOENT) {
        // A name still to be made: its folder is what counts.
        pending.push_back(std::move(part));
        break;
      }
      return system_error(normalized, errno);
    }
    if (S_ISLNK(st.st_mode) && last && last_link == LastLink::Keep) {
      pending.push_back(std::move(part));
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      // Only the requested path's own last component, or what it led to, is ever last here.
      if (last) through_link = true;
      if (++links > kMaxLinks) return system_error(normalized, ELOOP);
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(folder.get(), part.c_str(), target.data(), target.size());
      if (n < 0) return system_error(normalized, errno);
      target.resize(static_cast<std::size_t>(n));
      if (!target.empty() && target.front() == '/') {
        folder = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return system_error(normalized, errno);
        folder_path.clear();
      }
      push_components(pending, target);
      continue;
    }
    if (last) {
      pending.push_back(std::move(part));
      break;
    }
    if (!S_ISDIR(st.st_mode)) return system_error(normalized, ENOTDIR);
    Fd next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return system_error(normalized, errno);
    folder = std::move(next);
    folder_path += "/" + part;
  }
  if (pending.empty()) return refused(normalized);
  Placed placed{std::move(folder), std::move(pending.back()), {}, through_link};
  placed.real_path = folder_path + "/" + placed.name;
  if (!matches(scope, real_home.string(), placed.real_path)) return refused(normalized);
  return placed;
}

}  // namespace shell::fs_scope
