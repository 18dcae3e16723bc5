#pragma once
// Serving the embedded front end: path decoding, lookup with the index fallback, decompression,
// the per-page style nonce and the Content-Security-Policy header. No GTK here, so it is tested
// on its own.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "assets.hpp"
#include "core/result.hpp"

namespace shell {

inline constexpr std::string_view kStyleNoncePlaceholder = "__HALVON_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__HALVON_SCRIPT_NONCE__";

struct ServedAsset {
  std::string path;  // the table entry that answered (after the fallback)
  std::string mime;
  std::string body;
  std::string csp;  // the Content-Security-Policy header; set for pages only
};

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL byte.
core::Expected<std::string> percent_decode(std::string_view text);

// A fresh random nonce (128 bits, Base64) for one served page.
std::string make_nonce();

// Adds "'nonce-<style nonce>'" to style-src, and the script nonce (when given) and hashes to
// script-src, keeping every other directive as it is.
std::string page_policy(std::string_view base_policy, std::string_view style_nonce,
                        std::string_view script_nonce, std::span<const std::string_view> script_hashes);

// Answers one request path of the program's origin. Unknown paths (and undecodable ones) yield
// the page "/index.html". Errors only when the table itself is broken.
core::Expected<ServedAsset> serve_asset(const app_config::AssetTable& table, std::string_view base_policy,
                                        std::string_view raw_path);

}  // namespace shell
