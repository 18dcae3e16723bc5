// Checking an image against what the metadata promised: SHA-256, MD5 and size.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/text.hpp"
#include "update/download.hpp"
#include "update/download_parts.hpp"
#include "update/log.hpp"
#include "update/progress.hpp"

namespace update {
namespace fs = std::filesystem;
namespace {

// Md is the OpenSSL getter for the algorithm, so SHA-256 and MD5 share this one read loop. The
// file goes through in pieces of at most kBlock bytes, which keeps memory use independent of the
// image's size; name appears only in error texts.
template <const EVP_MD* (*Md)()>
core::Expected<std::string> file_digest(const fs::path& path, const char* name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return core::fail(core::ErrorCode::io,
                      std::string("open file for ") + name + " failed: " + errno_text(errno));
  // The deleter frees the context on the early return for a read error too; fd has no such owner,
  // so both exits close it by hand.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), Md(), nullptr);
  std::vector<unsigned char> buf(kBlock);
  while (true) {
    ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r < 0) {
      // A signal interrupted the read before it delivered data, so the same read is repeated.
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return core::fail(core::ErrorCode::io,
                        std::string("read file for ") + name + " failed: " + errno_text(e));
    }
    if (r == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(r));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return core::text::hex_lower({reinterpret_cast<const char*>(md), len});
}

}  // namespace

std::string md5_hex_of(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
  return core::text::hex_lower({reinterpret_cast<const char*>(md), len});
}

core::Expected<std::string> file_sha256_hex(const fs::path& path) {
  return file_digest<EVP_sha256>(path, "sha256");
}

core::Expected<std::string> file_md5_hex(const fs::path& path) { return file_digest<EVP_md5>(path, "md5"); }

core::Expected<std::uint64_t> file_size_bytes(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return core::fail(core::ErrorCode::io, "read file size failed: " + errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// Metadata may spell hex in either case while file_digest yields lowercase, so case is ignored.
// Surrounding spaces are not, as the lengths must agree.
bool digest_equal(std::string_view expected, std::string_view actual) {
  return expected.size() == actual.size() &&
         core::text::ascii_lower(expected) == core::text::ascii_lower(actual);
}

// Runs the checks the metadata allows, in the order SHA-256, MD5, size; a missing digest or a size
// of 0 skips its check, and the first failure ends the run. A file that cannot be read returns its
// io error and is not removed, whereas a mismatch goes through the lambda below, which deletes the
// image.
core::Expected<void> verify_downloaded(const fs::path& cached, const ExpectedImage& expected,
                                       std::uint32_t attempt) {
  auto mismatch = [&](const std::string& text) -> core::Expected<void> {
    std::error_code ec;
    // The removal's own error is ignored, so the caller still learns of the mismatch.
    fs::remove(cached, ec);
    log_update_error(text);
    set_update_download_progress("error", 0, std::nullopt, attempt);
    // Reported as network, which sets bad content apart from the io errors of a failed local read.
    return core::fail(core::ErrorCode::network, text);
  };
  if (const auto& sha256 = expected.sha256) {
    auto actual = file_sha256_hex(cached);
    if (!actual) return std::unexpected(actual.error());
    if (!digest_equal(*sha256, *actual))
      return mismatch("download_artifact_to_temp sha256 mismatch: expected=" + *sha256 +
                      " actual=" + *actual);
  }
  if (const auto& md5 = expected.md5) {
    auto actual = file_md5_hex(cached);
    if (!actual) return std::unexpected(actual.error());
    if (!digest_equal(*md5, *actual))
      return mismatch("download_artifact_to_temp md5 mismatch: expected=" + *md5 + " actual=" + *actual);
  }
  if (expected.size != 0) {
    auto actual = file_size_bytes(cached);
    if (!actual) return std::unexpected(actual.error());
    if (*actual != expected.size) {
      return mismatch("download_artifact_to_temp size mismatch: expected=" + std::to_string(expected.size) +
                      " actual=" + std::to_string(*actual));
    }
  }
  return {};
}

}  // namespace update
