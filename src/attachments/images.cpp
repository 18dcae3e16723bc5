/*
 * Finds the images a markdown text points at, stores a copy of each one it can get in the entry's
 * images folder and points the text at the copies. localize_markdown_images drives it: it collects
 * the targets once, hands web targets to the downloader and the rest to the local copier, then
 * rewrites the text or lists the target as missing. The helpers signal failure with an empty
 * optional, so one bad image does not stop the others.
 */
#include "attachments/images.hpp"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "attachments/cache.hpp"
#include "core/text.hpp"
#include "http/http.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;

constexpr std::size_t kMaxImageBytes = 10 * 1024 * 1024;
constexpr std::chrono::milliseconds kImageConnectTimeout{5000};
constexpr std::chrono::milliseconds kRequestTimeout{20000};
// A target is collected only when its path ends in one of these, so a web image without such an
// ending stays in the text untouched and is not listed as missing.
constexpr std::string_view kImageExtensions[] = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};

std::string_view path_part(std::string_view target) {
  auto cut = target.find_first_of("?#");
  return target.substr(0, cut);
}

// Index 0 with "png" gives "image-001.png"; three digits are a minimum, so index 999 gives
// "image-1000.png".
std::string stored_name(std::size_t index, std::string_view ext) {
  char num[32];
  std::snprintf(num, sizeof num, "%03zu", index + 1);
  return "image-" + std::string(num) + "." + std::string(ext);
}

bool ensure_images_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  ::chmod(dir.c_str(), 0700);
  return true;
}

std::optional<std::string> download_markdown_image(std::string_view target, const fs::path& images_dir,
                                                   std::size_t index, const ImageFetchPolicy& policy) {
  if (!target.starts_with("http://") && !target.starts_with("https://")) return std::nullopt;
  http::Request req;
  req.url = std::string(target);
  req.connect_timeout = kImageConnectTimeout;
  req.timeout = kRequestTimeout;
  req.max_body_bytes = kMaxImageBytes;
  // The test needs a numeric address, not the target's host name: is_non_public_address also
  // refuses text it cannot parse as an address, so a host name would be turned down even when
  // public.
  if (!policy.allow_private_addresses)
    req.allow_peer = [](std::string_view ip) { return !is_non_public_address(ip); };
  auto got = http::send(req);
  if (!got) return std::nullopt;
  if (got->status < 200 || got->status > 299) return std::nullopt;
  const std::string* ct = got->head.header("content-type");
  if (!ct) return std::nullopt;
  const std::string& type = *ct;
  for (char c : type)
    if (!(c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7e))) return std::nullopt;
  if (!text::ascii_lower(type).starts_with("image/")) return std::nullopt;
  if (got->body.empty()) return std::nullopt;
  auto name = stored_name(index, markdown_image_extension(target, type));
  if (!ensure_images_dir(images_dir)) return std::nullopt;
  auto out = images_dir / name;
  if (!write_private_file(out, got->body)) return std::nullopt;
  return text::repaired(out.string());
}

// Compares whole path components, so "/a/doc" does not contain "/a/docs/x.png" although it is a
// prefix of that string. Both paths must be canonical already: a ".." here is just another name.
bool image_path_within(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), x = p.begin();
  for (; r != root.end(); ++r, ++x) {
    if (r->empty()) continue;
    if (x == p.end() || *r != *x) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> collect_markdown_image_targets(std::string_view md) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    auto bang = md.find("![", pos);
    if (bang == std::string_view::npos) break;
    auto open = md.find("](", bang + 2);
    if (open == std::string_view::npos) break;
    auto close = md.find(')', open + 2);
    if (close == std::string_view::npos) break;
    auto target = text::trim(md.substr(open + 2, close - open - 2));
    // Moved on before the checks below so that each `continue` resumes after this image; otherwise
    // a rejected target would be found again without end.
    pos = close + 1;
    if (target.empty()) continue;
    if (target.size() > 1 && target.front() == '<' && target.back() == '>') {
      target = text::trim(target.substr(1, target.size() - 2));
      if (target.empty()) continue;
    }
    if (target.size() >= 2 && ((target.front() == '"' && target.back() == '"') ||
                               (target.front() == '\'' && target.back() == '\''))) {
      target = text::trim(target.substr(1, target.size() - 2));
      if (target.empty()) continue;
    }
    // Only the last path component counts, without query or fragment, and a leading dot starts no
    // extension: "a.b/c" and ".png" have none, "x/Pic.PNG?w=2" has "png".
    auto ext = [&]() -> std::optional<std::string> {
      auto p = path_part(target);
      auto slash = p.rfind('/');
      auto comp = slash == std::string_view::npos ? p : p.substr(slash + 1);
      auto dot = comp.rfind('.');
      if (dot == std::string_view::npos || dot == 0) return std::nullopt;
      auto e = comp.substr(dot + 1);
      if (!text::is_valid(e)) return std::nullopt;
      return text::ascii_lower(e);
    }();
    bool known = false;
    if (ext)
      for (auto k : kImageExtensions) known = known || *ext == k;
    if (!known) continue;
    out.emplace_back(target);
  }
  return out;
}

// The content type wins over the name: "image/jpeg" for "x.png" gives "jpg". With no type, or one
// that names no known format, the target's own ending decides, and an unknown ending becomes
// "png".
std::string markdown_image_extension(std::string_view target,
                                     const std::optional<std::string>& content_type) {
  if (content_type) {
    auto t = text::ascii_lower(*content_type);
    if (t.find("jpeg") != std::string::npos || t.find("jpg") != std::string::npos) return "jpg";
    if (t.find("webp") != std::string::npos) return "webp";
    if (t.find("bmp") != std::string::npos) return "bmp";
    if (t.find("gif") != std::string::npos) return "gif";
    if (t.find("png") != std::string::npos) return "png";
  }
  auto p = path_part(target);
  auto slash = p.rfind('/');
  auto comp = slash == std::string_view::npos ? p : p.substr(slash + 1);
  auto dot = comp.rfind('.');
  std::string ext = dot == std::string_view::npos || dot == 0 ? "" : text::ascii_lower(comp.substr(dot + 1));
  if (ext == "jpeg" || ext == "jpg") return "jpg";
  if (ext == "webp" || ext == "bmp" || ext == "gif") return ext;
  return "png";
}

std::string rewrite_markdown_image_target(std::string md, std::string_view target, std::string_view stored) {
  std::string t(target);
  std::string replacement = "](" + std::string(stored) + ")";
  for (const std::string& form : {"](" + t + ")", "](<" + t + ">)", "](\"" + t + "\")", "]('" + t + "')"}) {
    std::size_t pos = 0;
    while ((pos = md.find(form, pos)) != std::string::npos) {
      md.replace(pos, form.size(), replacement);
      // Continues behind the inserted text; if the stored path equalled the target, searching from
      // the same place would match the replacement for ever.
      pos += replacement.size();
    }
  }
  return md;
}

std::optional<std::string> copy_local_markdown_image(std::string_view target,
                                                     const std::optional<fs::path>& source_dir,
                                                     const fs::path& images_dir, std::size_t index) {
  if (!source_dir) return std::nullopt;
  std::string trimmed(text::trim(path_part(target)));
  if (trimmed.empty()) return std::nullopt;
  fs::path p(trimmed);
  if (p.is_relative()) p = *source_dir / p;
  std::error_code ec;
  // canonical needs an existing file and resolves links and "..", so the check below sees where
  // the target really lies. An absolute target is accepted too, but has to pass the same test.
  auto real = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  auto root = fs::canonical(*source_dir, ec);
  if (ec || !image_path_within(root, real)) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  auto bytes = read_whole_file(real);
  if (!bytes) return std::nullopt;
  if (!ensure_images_dir(images_dir)) return std::nullopt;
  auto out = images_dir / stored_name(index, markdown_image_extension(trimmed, std::nullopt));
  if (!write_private_file(out, *bytes)) return std::nullopt;
  return text::repaired(out.string());
}

LocalizedMarkdown localize_markdown_images(const fs::path& entry_dir, std::string markdown,
                                           const std::optional<fs::path>& source_path,
                                           const ImageFetchPolicy& policy) {
  LocalizedMarkdown out;
  out.markdown = std::move(markdown);
  auto targets = collect_markdown_image_targets(out.markdown);
  if (targets.empty()) return out;
  auto images_dir = entry_dir / "images";
  std::optional<fs::path> source_dir;
  if (source_path) source_dir = source_path->parent_path();
  // A failed image still uses up its number: when the second of three is missing, the stored files
  // are numbered 001 and 003.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& t = targets[i];
    std::optional<std::string> stored;
    if (t.starts_with("http://") || t.starts_with("https://"))
      stored = download_markdown_image(t, images_dir, i, policy);
    else
      stored = copy_local_markdown_image(t, source_dir, images_dir, i);
    if (stored) {
      out.markdown = rewrite_markdown_image_target(std::move(out.markdown), t, *stored);
      out.image_refs.push_back(nlohmann::json::object({{"localPath", *stored}, {"original", t}}));
    } else {
      out.missing.push_back(t);
    }
  }
  return out;
}

bool is_non_public_address(std::string_view ip_text) {
  std::string ip(ip_text);
  unsigned char b[16];
  if (::inet_pton(AF_INET, ip.c_str(), b) == 1) {
    return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 100 && (b[1] & 0xC0) == 64) || b[0] >= 224;
  }
  if (::inet_pton(AF_INET6, ip.c_str(), b) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped, kMapped + 12, b)) {
      char v4[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, b + 12, v4, sizeof v4);
      return is_non_public_address(v4);
    }
    bool zero_prefix = std::all_of(b, b + 15, [](unsigned char c) { return c == 0; });
    if (zero_prefix && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if ((b[0] & 0xFE) == 0xFC) return true;                      // unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;      // link-local
    if (b[0] == 0xFF) return true;                               // multicast
    return false;
  }
  return true;  // not a numeric address: refuse
}

}  // namespace attachments
