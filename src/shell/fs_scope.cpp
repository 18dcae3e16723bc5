/*
 * Decides whether a path lies inside a scope, first by its text and then by where its symbolic
 * links lead. A path is brought to one normal form, compared with the patterns, resolved on disk
 * and compared again. Placing a path repeats the test on the real path during a descriptor walk,
 * so it expects a path that has already passed the check. The home folder is resolved in both
 * cases, so that patterns and real paths are compared on the same footing.
 */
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
  // System calls stop at a NUL byte, so they would see a shorter path than the one that was
  // matched.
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
    // Empty segments come from the leading, repeated or trailing slashes. "/a/./b//" becomes
    // "/a/b", and "/" leaves nothing, which the return turns back into "/".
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
  // An unusable home refuses everything, even patterns that do not begin with "$HOME".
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
  // If the home folder is itself reached through a link, the resolved path begins with the link's
  // target, and patterns over the unresolved home would refuse it.
  auto real_home = std::filesystem::weakly_canonical(std::string(home), home_ec);
  if (path_ec || home_ec) return forbidden(path, (path_ec ? path_ec : home_ec).message());
  auto real_norm = normalize(real.string());
  if (!real_norm || !matches(scope, real_home.string(), *real_norm)) return forbidden(path);
  // The answer is the normal form with its links unresolved; place and place_at follow them anew.
  return *normalized;
}

}  // namespace shell::fs_scope

namespace shell::fs_scope {

core::Expected<Placed> place(const std::vector<std::string>& scope, std::string_view home,
                             std::string_view normalized) {
  // For callers that need no errno: the last link is followed and only the error itself is passed
  // on.
  auto placed = place_at(scope, home, normalized, LastLink::Follow);
  if (!placed) return std::unexpected(std::move(placed.error().error));
  return std::move(*placed);
}

std::expected<Placed, PlaceFailure> place_at(const std::vector<std::string>& scope, std::string_view home,
                                             std::string_view normalized, LastLink last_link) {
  std::error_code home_ec;
  auto real_home = std::filesystem::weakly_canonical(std::string(home), home_ec);
  if (home_ec) return std::unexpected(PlaceFailure{forbidden(normalized, home_ec.message()).error(), 0});
  // The walk hands over real paths, hence the resolved home in the test.
  auto placed = core::fd_walk::walk(normalized, last_link, [&](const std::string& real_path) {
    return matches(scope, real_home.string(), real_path);
  });
  // An errno of 0 marks a refusal, which is reworded as a forbidden path. Other failures keep
  // their errno, so that a caller can tell a missing file from a refused one.
  if (!placed && placed.error().errno_value == 0)
    return std::unexpected(PlaceFailure{forbidden(normalized, placed.error().error.message).error(), 0});
  return placed;
}

}  // namespace shell::fs_scope
