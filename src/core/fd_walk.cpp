/*
 * Resolves a path with three things kept in step: a queue of names still to walk, an open
 * descriptor of the folder reached, and that folder's real path as text. A plain folder moves the
 * descriptor and the text forward together, while a followed link is replaced by its target's
 * parts at the front of the queue. The loop ends with the final name put back in the queue, and
 * only then is `allowed` asked about the joined path.
 */
#include "core/fd_walk.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

namespace core::fd_walk {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and keep its stale number.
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
  // Pushed last part first, so the order survives: target "a/b" before a pending "c" gives a, b,
  // c. A ".." is kept for walk to refuse.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(*it);
}

std::unexpected<PlaceFailure> system_error(std::string_view path, int err) {
  std::error_code ec(err, std::generic_category());
  return std::unexpected(
      PlaceFailure{core::system_error(ec, "failed to open " + std::string(path) + ": " + ec.message()), err});
}

std::unexpected<PlaceFailure> refused(std::string_view why = {}) {
  return std::unexpected(PlaceFailure{core::Error(core::ErrorCode::not_allowed, std::string(why)), 0});
}

}  // namespace

std::expected<Placed, PlaceFailure> walk(std::string_view normalized, LastLink last_link,
                                         const std::function<bool(const std::string& real_path)>& allowed) {
  std::deque<std::string> pending;
  push_components(pending, normalized);
  if (pending.empty()) return refused();
  Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return system_error(normalized, errno);
  std::string folder_path;  // "" is "/"
  int links = 0;
  bool through_link = false;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") return refused("a link leads through \"..\"");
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
      // Counted over the whole walk, so a cycle of links ends: the 41st link gives ELOOP.
      if (++links > kMaxLinks) return system_error(normalized, ELOOP);
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(folder.get(), part.c_str(), target.data(), target.size());
      if (n < 0) return system_error(normalized, errno);
      target.resize(static_cast<std::size_t>(n));
      if (!target.empty() && target.front() == '/') {
        // An absolute target starts again at the root; a relative one goes on from the folder
        // holding the link, which is still open.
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
    // If the folder was swapped for a link after fstatat, O_NOFOLLOW makes this open fail.
    Fd next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return system_error(normalized, errno);
    folder = std::move(next);
    folder_path += "/" + part;
  }
  // Happens when a last link leads to "/" or ".", which leaves no name to place.
  if (pending.empty()) return refused();
  Placed placed{std::move(folder), std::move(pending.back()), {}, through_link};
  // The root's text is empty, so "b" there gives "/b", not "//b".
  placed.real_path = folder_path + "/" + placed.name;
  if (!allowed(placed.real_path)) return refused();
  return placed;
}

}  // namespace core::fd_walk
