#pragma once
// Finding where a path really leads without a window between check and use: the walk goes from
// "/" one component at a time on descriptors, never following a link in an open (O_NOFOLLOW); a
// link on the way is read from its descriptor and its target walked instead (a ".." in it is
// refused). The caller decides on the real path the walk arrived at, then opens the last
// component with O_NOFOLLOW in the folder held open: a swap of any component after the walk
// makes that open fail, so nothing outside what was allowed is ever reached.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace core::fd_walk {

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // Gives the descriptor up to a new owner.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Where a path really is: its folder, held open, and its last component in it.
struct Placed {
  Fd folder;
  std::string name;
  std::string real_path;      // the folder's real path and the name
  bool through_link = false;  // the path's own last component was a link, followed
};

// Whether a link as the path's last component is followed (to read or write what it points to)
// or is itself the object (to remove the link).
enum class LastLink { Follow, Keep };

// Why a walk stopped: a refusal (code not_allowed, errno_value 0, the message says why) or the
// system's errno on the way.
struct PlaceFailure {
  core::Error error;
  int errno_value = 0;  // 0 for a refusal
};

// Walks the absolute, lexically normal `normalized` path. The last component need not exist;
// when it is a link it is followed unless `last_link` keeps it. `allowed` decides on the real
// path the walk arrived at; a path it refuses is a refusal.
std::expected<Placed, PlaceFailure> walk(std::string_view normalized, LastLink last_link,
                                         const std::function<bool(const std::string& real_path)>& allowed);

}  // namespace core::fd_walk
