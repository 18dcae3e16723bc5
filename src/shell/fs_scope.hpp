#pragma once
// The file scopes of the page's built-in file access: path patterns over the home directory
// ("$HOME/.halvon" matches the folder itself, "$HOME/.halvon/**" what lies below it).
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace shell::fs_scope {

// Lexical normal form of an absolute path: repeated and trailing "/" and "." segments dropped.
// A relative path or any ".." segment is refused before anything is matched.
core::Expected<std::string> normalize(std::string_view path);

// Whether a normalised path matches one pattern of the scope.
bool matches(const std::vector<std::string>& scope, std::string_view home, std::string_view normalized);

// Checks a path from the page against a scope and answers its normal form, or the refusal
// "forbidden path: <path>" (code not_allowed). Symbolic links are resolved as far as the path exists, and the
// resolved path must match as well, so a link inside an app folder cannot lead out of it.
core::Expected<std::string> check(const std::vector<std::string>& scope, std::string_view home,
                                  std::string_view path);

}  // namespace shell::fs_scope

namespace shell::fs_scope {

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
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Where a checked path really is: its folder, held open, and its last component in it.
struct Placed {
  Fd folder;
  std::string name;
  std::string real_path;      // the folder's real path and the name
  bool through_link = false;  // the path's own last component was a link, followed
};

// Whether a link as the path's last component is followed (to read or write what it points to)
// or is itself the object (to remove the link).
enum class LastLink { Follow, Keep };

// Why a walk stopped: a refusal (code not_allowed) or the system's errno on the way.
struct PlaceFailure {
  core::Error error;
  int errno_value = 0;  // 0 for a refusal
};

// Finds where a path from the page really leads, without a window between check and use: the
// walk goes from "/" one component at a time on descriptors, never following a link in an open
// (O_NOFOLLOW); a link on the way is read from its descriptor and its target walked instead
// (a ".." in it is refused). The real path of the result must pass `scope` as the path itself
// did (`check` first). The last component itself need not exist; when it is a link it is
// followed too. A swap of any component after this call makes the caller's own O_NOFOLLOW open
// fail, or its rename replace the link: nothing outside the scope is ever reached.
core::Expected<Placed> place(const std::vector<std::string>& scope, std::string_view home,
                             std::string_view normalized);
std::expected<Placed, PlaceFailure> place_at(const std::vector<std::string>& scope, std::string_view home,
                                             std::string_view normalized, LastLink last_link);

}  // namespace shell::fs_scope
