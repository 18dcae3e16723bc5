/*
 * Serves the embedded front end: a request path is decoded, looked up in the asset table and
 * decompressed, and HTML pages also get nonces and a matching content security policy. The nonces
 * written into the body and those in the policy come from the same serve_asset call and must stay
 * together, as the browser compares them.
 */
#include "asset_server.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/text.hpp"

namespace shell {
namespace {

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, or the loop would not end.
void replace_all(AssetBody& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

core::Expected<AssetBody> decompress(const app_config::Asset& asset) {
  AssetBody out(asset.raw_size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written; a stream
  // shorter than raw_size is rejected as well.
  std::size_t decoded = asset.raw_size;
  if (asset.raw_size == 0) return out;
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.raw_size)
    return core::fail(core::ErrorCode::internal, "embedded asset " + std::string(asset.path) + " is corrupt");
  return out;
}

}  // namespace

core::Expected<std::string> percent_decode(std::string_view text) {
  return core::text::percent_decode(text, {.strict = true});
}

// getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues until all
// 16 are filled.
std::string make_nonce() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return core::text::base64_encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Rebuilds the policy directive by directive, adding the nonces and hashes to the matching ones.
// An empty nonce adds nothing. With style nonce "abc", a base of "default-src 'self'" becomes
// "default-src 'self'; style-src 'self' 'nonce-abc'".
std::string page_policy(std::string_view base_policy, std::string_view style_nonce,
                        std::string_view script_nonce, std::span<const std::string_view> script_hashes) {
  std::string out;
  bool saw_style = false;
  std::size_t start = 0;
  while (start <= base_policy.size()) {
    auto end = base_policy.find(';', start);
    if (end == std::string_view::npos) end = base_policy.size();
    std::string_view directive = base_policy.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty()) {
      std::string d(directive);
      // The space in the prefix keeps longer names such as "style-src-elem" from matching.
      if (directive.starts_with("style-src ") || directive == "style-src") {
        saw_style = true;
        if (!style_nonce.empty()) d += " 'nonce-" + std::string(style_nonce) + "'";
      } else if (directive.starts_with("script-src ") || directive == "script-src") {
        if (!script_nonce.empty()) d += " 'nonce-" + std::string(script_nonce) + "'";
        for (auto hash : script_hashes) d += " " + std::string(hash);
      }
      if (!out.empty()) out += "; ";
      out += d;
    }
    // Steps past the ";". After the last directive this is size + 1, which ends the loop.
    start = end + 1;
  }
  if (!saw_style && !style_nonce.empty())
    out += "; style-src 'self' 'nonce-" + std::string(style_nonce) + "'";
  return out;
}

core::Expected<ServedAsset> serve_asset(const app_config::AssetTable& table, std::string_view base_policy,
                                        std::string_view raw_path) {
  // A path that cannot be decoded gets the start page instead of an error.
  std::string path = percent_decode(raw_path).value_or("/index.html");
  if (path.empty() || path == "/") path = "/index.html";
  const app_config::Asset* asset = table.find(path);
  // Unknown paths get the start page too. From here on the asset's own path is used, so its type
  // and script hashes fit the page really sent.
  if (!asset) asset = table.find("/index.html");
  if (!asset) return core::fail(core::ErrorCode::internal, "the embedded front end has no /index.html");

  auto body = decompress(*asset);
  if (!body) return core::fail(std::move(body.error()));
  ServedAsset served{std::string(asset->path), std::string(asset->mime), std::move(*body), {}};
  if (served.path.ends_with(".html")) {
    std::string style_nonce = make_nonce();
    std::string script_nonce;
    replace_all(served.body, kStyleNoncePlaceholder, style_nonce);
    // A script nonce is made only for pages that have a place for it; otherwise it stays empty and
    // the policy allows none.
    if (served.body.find(kScriptNoncePlaceholder) != std::string::npos) {
      script_nonce = make_nonce();
      replace_all(served.body, kScriptNoncePlaceholder, script_nonce);
    }
    // Hashes shared by all pages come first, then those of this page. The views point into the
    // table, and page_policy copies their text.
    std::vector<std::string_view> hashes(table.global_script_hashes.begin(),
                                         table.global_script_hashes.end());
    auto page = table.hashes_for_page(served.path);
    hashes.insert(hashes.end(), page.begin(), page.end());
    served.csp = page_policy(base_policy, style_nonce, script_nonce, hashes);
  }
  return served;
}

}  // namespace shell
