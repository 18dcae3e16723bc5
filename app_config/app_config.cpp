/*
 * Assembles the shell's fixed configuration and answers lookups in the embedded asset table.
 * generate_context fills one record from constants, has parse_semver split the version, and checks
 * that the table holds the start page, so a malformed version or a missing page throws before any
 * context is returned. The lookups hand out pointers and spans to the table's existing data and
 * copy nothing.
 */
#include "app_config.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#ifndef HALVON_APP_VERSION
#define HALVON_APP_VERSION "3.5.0"
#endif

namespace app_config {
namespace {

unsigned parse_number(std::string_view part, std::string_view whole) {
  unsigned value = 0;
  bool leading_zero = part.size() > 1 && part.front() == '0';
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || leading_zero || ec != std::errc() || end != part.data() + part.size())
    throw std::invalid_argument("invalid version \"" + std::string(whole) + "\"");
  return value;
}

}  // namespace

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The first dash ends the core, so later ones stay in the tag: "1.2.3-rc-1" gives "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) throw std::invalid_argument("invalid version \"" + std::string(text) + "\"");
  }
  // For "3.5.0" the dots sit at 1 and 3, which yields "3", "5" and "0".
  auto first = core.find('.');
  auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos)
    throw std::invalid_argument("invalid version \"" + std::string(text) + "\"");
  v.major = parse_number(core.substr(0, first), text);
  v.minor = parse_number(core.substr(first + 1, second - first - 1), text);
  v.patch = parse_number(core.substr(second + 1), text);
  return v;
}

const Asset* AssetTable::find(std::string_view path) const {
  // The binary search needs the assets sorted by path in byte order; otherwise it can miss entries
  // that exist.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

std::span<const std::string_view> AssetTable::hashes_for_page(std::string_view path) const {
  for (const auto& page : page_script_hashes)
    if (page.page == path) return page.script_hashes;
  return {};
}

Context generate_context(const AssetTable& assets) {
  Context ctx;
  ctx.product_name = "Halvon";
  ctx.version = HALVON_APP_VERSION;
  ctx.semver = parse_semver(ctx.version);
  ctx.identifier = "io.halvon.beta";
  ctx.description = "Halvon Desktop \u2014 AI Chat & Code Assistant";
  ctx.package_name = "halvon";

  ctx.main_window.label = "main";
  ctx.main_window.title = "Halvon";
  ctx.main_window.width = 1280;
  ctx.main_window.height = 900;
  ctx.main_window.min_width = 960;
  ctx.main_window.min_height = 640;
  ctx.main_window.url = "/index.html";

  ctx.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self' https: http:";
  ctx.scheme = std::string(kScheme);
  ctx.host = std::string(kHost);
  // Only the address is kept, so the table must outlive the context.
  ctx.assets = &assets;
  if (!assets.find("/index.html")) throw std::invalid_argument("the embedded front end has no /index.html");
  ctx.capability = main_capability();
  ctx.window_icon_png = window_icon_png();
  return ctx;
}

}  // namespace app_config
