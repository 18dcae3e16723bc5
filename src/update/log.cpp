#include "update/log.hpp"

#include "logging/logging.hpp"

namespace update {
namespace {

std::string mask_one(std::string_view url) {
  std::string out;
  auto scheme_end = url.find("://");
  std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  out.append(url.substr(0, authority));
  std::size_t path_start = url.find_first_of("/?#", authority);
  std::string_view host_part = url.substr(
      authority, path_start == std::string_view::npos ? std::string_view::npos : path_start - authority);
  // The last '@' counts, so one inside a password doesn't end the masking early; an '@' in the
  // path lies outside host_part.
  if (auto at = host_part.rfind('@'); at != std::string_view::npos) {
    out += "***:***@";
    host_part.remove_prefix(at + 1);
  }
  out.append(host_part);
  if (path_start == std::string_view::npos) return out;
  std::string_view rest = url.substr(path_start);
  auto q = rest.find('?');
  if (q == std::string_view::npos) {
    out.append(rest);
    return out;
  }
  out.append(rest.substr(0, q + 1));
  std::string_view query = rest.substr(q + 1);
  std::string_view fragment;
  if (auto h = query.find('#'); h != std::string_view::npos) {
    fragment = query.substr(h);
    query = query.substr(0, h);
  }
  bool first = true;
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.append(pair);
    } else {
      out.append(pair.substr(0, eq + 1));
      out += "***";
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  out.append(fragment);
  return out;
}

bool url_char(char c) {
  return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>');
}

}  // namespace

std::string mask_urls(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t a = text.find("http://", i);
    std::size_t b = text.find("https://", i);
    // npos is the largest value, so min() gives the earlier match, and npos only when neither
    // scheme is left.
    std::size_t start = std::min(a, b);
    if (start == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, start - i));
    std::size_t end = start;
    while (end < text.size() && url_char(text[end])) ++end;
    // The stretch holds at least the scheme, so each round moves forward.
    out += mask_one(text.substr(start, end - start));
    i = end;
  }
  return out;
}

void log_update_info(std::string_view message) {
  logging::log_with_level(logging::kInfo, "updater", "update.info", mask_urls(message));
}

void log_update_error(std::string_view message) {
  logging::log_with_level(logging::kError, "updater", "update.error", mask_urls(message));
}

}  // namespace update
