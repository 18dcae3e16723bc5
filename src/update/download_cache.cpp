// The update cache: where images are kept between attempts and runs, under which name, and
// whether one found there may be used again.
#include <sys/stat.h>

#include "core/private_temp.hpp"
#include "core/text.hpp"
#include "update/download.hpp"
#include "update/download_parts.hpp"
#include "update/log.hpp"
#include "update/progress.hpp"

namespace update {
namespace fs = std::filesystem;

std::optional<std::string> given(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string_view t = core::text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Only builds the path of the cache folder; download_artifact_to_temp creates the folder and
// limits its mode to the owner.
core::Expected<fs::path> update_cache_dir() {
  auto root = core::private_temp_root();
  if (!root)
    return core::fail(root.error().code, "create private temporary folder failed: " + root.error().message);
  return *root / "halvon-update-cache";
}

// The strongest identity available names the file: sha256, then md5, then a hash of the URL.
// Lower-casing gives "AB12" and "ab12" the same cache entry, and the prefixes keep the three kinds
// apart.
std::string cache_key(std::string_view url, const std::optional<std::string>& md5,
                      const std::optional<std::string>& sha256) {
  if (auto s = given(sha256)) return "sha256-" + core::text::ascii_lower(*s);
  if (auto m = given(md5)) return "md5-" + core::text::ascii_lower(*m);
  return "url-" + md5_hex_of(url);
}

// Only one check is made, the first available of sha256, md5 and size; the flag matters only when
// all three are missing. Each branch either returns through hit or falls to the removal at the
// end.
bool reuse_cached_image(const fs::path& cached, const ExpectedImage& expected, bool allow_unverified_cache) {
  std::error_code ec;
  if (!fs::exists(cached, ec)) return false;
  // Attempt number 0 in the progress record goes with an image that needed no download.
  auto hit = [&](const std::string& text) {
    log_update_info(text);
    set_update_download_progress("downloaded", 0, std::nullopt, 0);
    return true;
  };
  const auto& sha256 = expected.sha256;
  const auto& md5 = expected.md5;
  const std::uint64_t size = expected.size;
  if (sha256 || md5) {
    const char* name = sha256 ? "sha256" : "md5";
    const std::string& want = sha256 ? *sha256 : *md5;
    auto actual = sha256 ? file_sha256_hex(cached) : file_md5_hex(cached);
    // A file that cannot be read is treated like a mismatch: it is logged and fetched again, and
    // the caller sees no error.
    if (!actual) {
      log_update_error(std::string("download_artifact_to_temp cache ") + name +
                       " read failed, redownload required: " + actual.error().message);
    } else if (digest_equal(want, *actual)) {
      return hit(std::string("download_artifact_to_temp cache hit (") + name +
                 " matched): " + cached.string());
    } else {
      log_update_error(std::string("download_artifact_to_temp cache ") + name +
                       " mismatch, redownload required: expected=" + want + " actual=" + *actual);
    }
  } else if (size != 0) {
    // Reached only without a digest. Equal length is then the whole test, so the content itself is
    // not compared.
    auto actual = file_size_bytes(cached);
    if (!actual) {
      log_update_error("download_artifact_to_temp cache size read failed, redownload required: " +
                       actual.error().message);
    } else if (*actual == size) {
      return hit("download_artifact_to_temp cache hit (size matched): " + std::to_string(*actual) +
                 " bytes path=" + cached.string());
    } else {
      log_update_error("download_artifact_to_temp cache size mismatch, redownload required: expected=" +
                       std::to_string(size) + " actual=" + std::to_string(*actual));
    }
  } else if (allow_unverified_cache) {
    return hit("download_artifact_to_temp cache hit (no md5/size in metadata, skip checksum): " +
               cached.string());
  } else {
    log_update_info("download_artifact_to_temp cache bypassed (no md5/size and unverified cache disabled)");
  }
  // Clears the rejected image out of the way of the new download. The result of the removal is not
  // examined, and the answer is false either way.
  fs::remove(cached, ec);
  return false;
}

}  // namespace update
