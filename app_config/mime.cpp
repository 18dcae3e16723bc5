/*
 * Picks a MIME type in two stages: the lower-cased extension is looked up in a fixed table, and
 * only when that gives nothing does a scan of the bytes choose between plain text and binary. The
 * returned views point at string literals, so they stay valid for the whole run.
 */
#include "mime.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace app_config {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kByExtension{{
    {"html", "text/html"},        {"htm", "text/html"},        {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"cjs", "text/javascript"},  {"css", "text/css"},
    {"json", "application/json"}, {"map", "application/json"}, {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"}, {"svg", "image/svg+xml"},    {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
    {"webp", "image/webp"},       {"avif", "image/avif"},      {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
    {"otf", "font/otf"},          {"txt", "text/plain"},       {"xml", "application/xml"},
    {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},        {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};

bool looks_like_text(std::string_view content) {
  if (content.find('\0') != std::string_view::npos) return false;
  // A light UTF-8 check: every lead byte is followed by the right number of continuation bytes.
  for (std::size_t i = 0; i < content.size();) {
    auto c = static_cast<unsigned char>(content[i]);
    // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that cannot
    // start a character, such as a stray 0x80.
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // The negative case must be tested first, as adding -1 to the unsigned index would wrap. A
    // three-byte character cut after two bytes at index 0 gives 0 + 2 >= 2 and is refused.
    if (extra < 0 || i + extra >= content.size()) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(content[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string_view mime_for(std::string_view path, std::string_view content) {
  auto slash = path.rfind('/');
  // Cutting the folders off first keeps a dot in a folder name, as in "/v1.2/readme", from being
  // read as an extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string ext(name.substr(dot + 1));
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [known, mime] : kByExtension)
      if (ext == known) return mime;
  }
  return looks_like_text(content) ? "text/plain" : "application/octet-stream";
}

}  // namespace app_config
