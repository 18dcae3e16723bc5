/*
 * Classifies attachments by extension and MIME type, decodes inline data URLs, and hashes content
 * to lower-case hex MD5, whether it comes from a file or from memory. The extension and MIME
 * checks share constant tables and one SVG test, which makes an SVG count as text and never as an
 * image. Data URLs go through the strict Base64 decoder, while the size estimate only counts
 * Base64 characters and decodes nothing. No state is kept between calls; failures to read or
 * decode come back as error values with a message.
 */
#include "attachments/sources.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/result.hpp"
#include "core/text.hpp"

namespace attachments {
namespace {

namespace text = core::text;

// Entries are lower case and have no dot, because the lookup is an exact comparison against an
// extension that the callers have already trimmed and lower-cased.
constexpr std::string_view kTextExtensions[] = {
    "c",   "h",   "md",  "js",  "ts",  "py",   "go",   "rs",   "sh",   "txt",  "csv",
    "tsv", "tab", "yml", "xml", "svg", "ini",  "log",  "jsx",  "tsx",  "cpp",  "css",
    "sql", "zsh", "bat", "cmd", "ps1", "json", "yaml", "toml", "java", "scss", "bash"};
constexpr std::string_view kTextMimes[] = {"application/json", "application/yaml", "application/toml",
                                           "application/xml", "application/x-yaml"};
// SVG is left out on purpose: is_svg is asked before this table and sends it to the text side.
constexpr std::string_view kImageSourceExtensions[] = {"png",  "jpg",  "gif",  "bmp",  "tif",  "ico",
                                                       "jpeg", "webp", "tiff", "heic", "heif", "avif"};
constexpr std::string_view kDirectOcr[] = {"pdf", "htm", "html", "docx", "pptx", "xlsx"};
// Serves both as the buffer size of file_md5_hex and as the smallest growth step in
// read_file_md5_hex.
constexpr std::size_t kMd5Block = 65536;
constexpr std::size_t kHashReadBlock = std::size_t{256} << 10;
constexpr std::size_t kTitleRoom = 4096;

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view v) {
  for (auto item : list)
    if (item == v) return true;
  return false;
}

// Either hint is enough, so an "svg" extension wins over a generic MIME type and the other way
// round. Both arguments must already be trimmed and lower-cased.
bool is_svg(std::string_view ext_norm, std::string_view mime_base) {
  return ext_norm == "svg" || mime_base == "image/svg+xml" || mime_base == "image/svg";
}

std::string hex(const unsigned char* digest, unsigned len) {
  return core::text::hex_lower({reinterpret_cast<const char*>(digest), len});
}

// Lets unique_ptr release the digest context on every return path, including the early returns
// after a failed read.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Gives the 6-bit value of a symbol, or -1 outside the standard alphabet. "=" also gives -1, so
// the decoder has to deal with padding before it calls this.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Replaces path separators, colons and control characters one for one, so "a/b:c" becomes "a_b_c".
// A missing or blank name falls back to "attachment", with the extension appended when there is
// one, as in "attachment.pdf".
std::string safe_attachment_name(const std::optional<std::string>& name, std::string_view extension) {
  std::string trimmed(text::trim(name.value_or("")));
  std::string out;
  out.reserve(trimmed.size());
  for (char c : trimmed) {
    // The unsigned value matters: with a signed char, the bytes of a multi-byte UTF-8 character
    // would be negative, compare below 0x20 and be replaced.
    auto u = static_cast<unsigned char>(c);
    out.push_back(c == '/' || c == ':' || c == '\\' || u < 0x20 ? '_' : c);
  }
  if (!out.empty()) return out;
  return extension.empty() ? std::string("attachment") : "attachment." + std::string(extension);
}

// Drops parameters and case: " Text/HTML; charset=utf-8" gives "text/html". Without a semicolon,
// find returns npos and substr takes the whole string.
std::string normalized_mime_base(std::string_view mime) {
  auto semi = mime.find(';');
  return text::ascii_lower(text::trim(mime.substr(0, semi)));
}

bool text_like_attachment(std::string_view extension, std::string_view mime) {
  std::string ext = text::ascii_lower(text::trim(extension));
  std::string base = normalized_mime_base(mime);
  if (is_svg(ext, base)) return true;
  if (contains(kTextExtensions, ext)) return true;
  if (base.starts_with("text/")) return true;
  return contains(kTextMimes, base);
}

// The SVG test must come first, since "image/svg+xml" would otherwise match the "image/" prefix
// and the file would be both text-like and image-like.
bool image_like_attachment(std::string_view extension, std::string_view mime) {
  std::string ext = text::ascii_lower(text::trim(extension));
  std::string base = normalized_mime_base(mime);
  if (is_svg(ext, base)) return false;
  return contains(kImageSourceExtensions, ext) || base.starts_with("image/");
}

// The first marker counts only at the start of the trimmed text, the second anywhere in it.
bool looks_like_binary_attachment_hint(std::string_view t) {
  return text::trim(t).starts_with("[Attached binary file:") ||
         t.find("Full path: unavailable (dropped/pasted by browser sandbox).") != std::string_view::npos;
}

// Unlike the text and image checks, this does not normalise its argument: "PDF" or ".pdf" is not
// matched, so callers pass a lower-case extension without the dot.
bool ocr_direct_supported_extension(std::string_view extension) { return contains(kDirectOcr, extension); }

// Works on groups of four symbols, each giving up to three bytes. Empty input is valid and decodes
// to an empty string.
core::Expected<std::string> base64_decode_strict(std::string_view in) {
  if (in.size() % 4 != 0)
    return core::fail(core::ErrorCode::invalid_argument, "invalid length " + std::to_string(in.size()));
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      // Padding is accepted only as the third or fourth symbol of the final group. Elsewhere "="
      // falls through and is reported as invalid padding or as an invalid byte.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun nothing but "=" may follow: "QQ=A" fails at offset 3.
      if (pad)
        return core::fail(core::ErrorCode::invalid_argument,
                          "invalid padding at offset " + std::to_string(i + k));
      v[k] = base64_value(c);
      if (v[k] < 0)
        return core::fail(core::ErrorCode::invalid_argument,
                          "invalid byte " + std::to_string(c) + " at offset " + std::to_string(i + k));
    }
    // Packs four 6-bit values into 24 bits: "TWFu" has the values 19, 22, 5 and 46, which make
    // 0x4D616E, the bytes of "Man".
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // The bits that padding leaves unused must be zero, so that each byte string has a single
    // accepted encoding. "QQ==" decodes to "A", but "QR==" sets a leftover bit and is refused at
    // offset 1.
    if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF)))
      return core::fail(core::ErrorCode::invalid_argument,
                        "invalid last symbol at offset " + std::to_string(i + 3 - pad));
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

core::Expected<std::pair<std::string, std::string>> decode_data_url_bytes(std::string_view data) {
  auto t = text::trim(data);
  if (!t.starts_with("data:"))
    return core::fail(core::ErrorCode::invalid_argument, "attachment data is not a data URL");
  auto comma = t.find(',');
  if (comma == std::string_view::npos)
    return core::fail(core::ErrorCode::invalid_argument, "malformed attachment data URL");
  auto header = t.substr(5, comma - 5);
  if (!header.ends_with(";base64"))
    return core::fail(core::ErrorCode::invalid_argument, "only base64 data URLs are supported");
  // The 7 is the length of ";base64". Other parameters stay in the media type, such as
  // "text/plain;charset=utf-8"; normalized_mime_base can strip them.
  std::string media(text::trim(header.substr(0, header.size() - 7)));
  auto bytes = base64_decode_strict(t.substr(comma + 1));
  if (!bytes)
    return core::fail(bytes.error().code, "decode attachment data failed: " + bytes.error().message);
  return std::pair{std::move(media), std::move(*bytes)};
}

core::Expected<std::string> file_md5_hex(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return core::fail(core::ErrorCode::io, "open file for md5 failed: " + std::string(std::strerror(errno)));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  auto buffer = std::make_unique<char[]>(kMd5Block);
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kMd5Block);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno and so change the reported reason.
      int e = errno;
      ::close(fd);
      return core::fail(core::ErrorCode::io, "read file for md5 failed: " + std::string(std::strerror(e)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hex(digest, len);
}

// On success `content` holds exactly the bytes that were hashed; on any failure it is empty,
// whatever it held before.
core::Expected<std::string> read_file_md5_hex(const std::string& path, std::string& content) {
  content.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return core::fail(core::ErrorCode::io, "open file for md5 failed: " + std::string(std::strerror(errno)));
  struct stat st {};
  // Only a sizing hint: when fstat fails or reports zero, the loop still reads to the real end and
  // grows the buffer as needed.
  std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  // Sized from the file; a file that grows while it is read is read on to its new end.
  std::size_t done = 0;
  int error = 0;
  for (;;) {
    // Room for the whole file and a byte more, so that its end shows without growing the buffer,
    // and for the title line that the markdown of a text attachment puts in front of it.
    if (done == content.size()) {
      // For a 1 MiB file the first room is 1048576 + 4096 bytes, so the read that reports the end
      // still has space. With no size hint the first room is 65536 bytes.
      std::size_t room = std::max(expected + kTitleRoom, content.size() + kMd5Block);
      // Returning n makes the whole room the string's size, so until the final resize
      // content.size() marks the end of the buffer and `done` the end of the data.
      content.resize_and_overwrite(room, [&](char*, std::size_t n) { return n; });
    }
    // A block at a time, hashed while it is still in the cache.
    ssize_t n = ::read(fd, content.data() + done, std::min(content.size() - done, kHashReadBlock));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), content.data() + done, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts off the unused room, which would otherwise be taken for file content.
  content.resize(done);
  if (error) {
    content.clear();
    return core::fail(core::ErrorCode::io, "read file for md5 failed: " + std::string(std::strerror(error)));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hex(digest, len);
}

std::string md5_hex_from_bytes(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  return hex(digest, len);
}

// Takes the first source that answers: a regular file at `path`, the given size, the Base64
// payload, then the inline length. An empty optional means the size is unknown, which is not an
// error.
core::Expected<std::optional<std::uint64_t>> estimate_attachment_source_size_bytes(
    std::string_view path, std::optional<std::uint64_t> size, const std::optional<std::string>& data,
    std::optional<std::uint64_t> inline_length) {
  namespace fs = std::filesystem;
  if (!path.empty()) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(path), ec)) {
      auto n = fs::file_size(fs::path(path), ec);
      // A path that is missing or not a regular file falls through to the other sources, but a
      // regular file whose size cannot be read ends the call with an error.
      if (ec) return core::fail(core::ErrorCode::io, "read attachment metadata failed: " + ec.message());
      return std::optional<std::uint64_t>(n);
    }
  }
  if (size) return size;
  if (data) {
    auto t = text::trim(*data);
    auto comma = t.find(',');
    // Requiring at least 7 characters before the comma keeps `comma - 7` from wrapping below zero.
    if (!t.empty() && comma != std::string_view::npos && comma >= 7 && t.substr(comma - 7, 7) == ";base64") {
      auto payload = text::trim(t.substr(comma + 1));
      std::uint64_t n = 0;
      for (char c : payload)
        if (!is_ascii_space(c)) ++n;
      std::uint64_t pad = 0;
      for (auto it = payload.rbegin(); it != payload.rend() && *it == '='; ++it) ++pad;
      if (n == 0) return std::optional<std::uint64_t>(0);
      // Four symbols carry three bytes, less one for each "=": "QUJD RA==" has 8 symbols without
      // the space, so 6 - 2 = 4 bytes. The comparison below stops malformed input such as "==="
      // from wrapping the unsigned result.
      std::uint64_t whole = n / 4 * 3;
      return std::optional<std::uint64_t>(pad > whole ? 0 : whole - pad);
    }
  }
  if (inline_length) return inline_length;
  return std::optional<std::uint64_t>{};
}

// The text states that the split point was reached, but `size` is not checked here; the caller
// must choose this form only for such attachments.
std::string build_local_attachment_reference_markdown(std::string_view name, std::string_view path,
                                                      std::string_view extension, std::string_view mime,
                                                      std::optional<std::uint64_t> size) {
  std::string size_line = "- Size: unknown";
  if (size) {
    char buf[64];
    // Divides by 1024 twice, so 157286400 bytes are shown as "150.0 MB".
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(*size) / 1024.0 / 1024.0);
    size_line = "- Size: " + std::string(buf) + " MB";
  }
  std::string out;
  out += "# " + std::string(name) + "\n\n";
  out +=
      "This attachment is at or above the 100 MB OCR split point, so it was not sent to the OCR service.\n\n";
  out += size_line + "\n";
  out += path.empty()
             ? std::string(
                   "- Local path: unavailable; use the attached file reference from the current message.")
             : "- Local path: " + std::string(path);
  out += "\n- Extension: ." + (extension.empty() ? std::string("unknown") : std::string(extension)) + "\n";
  out += "- MIME type: " + std::string(mime) + "\n\n";
  out +=
      "Use the local conventional file-reading flow for this attachment. Prefer ReadPDF for PDFs, "
      "Read/SearchDoc for "
      "Office documents, or a targeted local preview when the file is too large to load fully.";
  return out;
}

std::optional<std::string> lower_extension_of(std::string_view path) { return text::lower_extension(path); }

}  // namespace attachments
