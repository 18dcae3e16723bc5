/*
 * Reads the total and the start out of Content-Range values and tells whether a ranged answer
 * begins at the byte asked for.
 */
#include "core/text.hpp"
#include "update/download.hpp"
#include "update/download_parts.hpp"

namespace update {

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(slash + 1);
  rest = rest.substr(0, rest.find('/'));
  return parse_setting_value(core::text::trim(rest));
}

std::optional<std::uint64_t> content_range_start(std::string_view value) {
  std::string_view v = core::text::trim(value);
  if (!core::text::ascii_lower(v.substr(0, 6)).starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  v = core::text::trim(v);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_setting_value(v.substr(0, dash));
}

// A missing header or an unreadable start counts as agreement; only a start that parses and
// differs is reported.
std::optional<std::string> other_range_answered(const HttpHead& head, std::uint64_t first) {
  if (const std::string* cr = head.header("content-range")) {
    auto start = content_range_start(*cr);
    if (start && *start != first) return *cr;
  }
  return std::nullopt;
}

}  // namespace update
