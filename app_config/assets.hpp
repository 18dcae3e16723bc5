#pragma once
// The embedded front end: every file of the front-end build, Brotli-compressed at build time into
// a constant table keyed by request path ("/index.html", "/assets/index-<hash>.js").
#include <cstddef>
#include <span>
#include <string_view>

namespace app_config {

struct Asset {
  std::string_view path;  // with a leading "/"
  std::string_view mime;  // chosen at build time from the extension (and content, for unknown ones)
  const unsigned char* data = nullptr;  // Brotli stream
  std::size_t size = 0;                 // compressed size
  std::size_t raw_size = 0;             // decompressed size
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> script_hashes;
};

struct AssetTable {
  std::span<const Asset> assets;  // sorted by path
  // "'sha256-<base64>'" sources of scripts the shell injects into every page and that the policy
  // would otherwise block. The bridge runs as user scripts, which the policy does not govern, so
  // this build needs none.
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageHashes> page_script_hashes;

  // Exact, case-sensitive lookup by request path; null on a miss.
  const Asset* find(std::string_view path) const;
  std::span<const std::string_view> hashes_for_page(std::string_view path) const;
};

// The table generated from the front-end build.
const AssetTable& embedded_assets();

}  // namespace app_config
