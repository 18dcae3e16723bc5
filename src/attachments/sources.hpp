#pragma once
// What an attachment is and where its content comes from: names, MIME types, kinds, data URLs,
// content keys (MD5), the size estimate that decides the local-reference split point and the
// markdown of a local reference. All pure except the two that read the file system.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "core/text.hpp"

namespace attachments {

// Document sources of this size or more are described, never uploaded or read whole.
inline constexpr std::uint64_t kLocalReferenceBytes = 100ull * 1024 * 1024;

std::string safe_attachment_name(const std::optional<std::string>& name, std::string_view extension);
std::string normalized_mime_base(std::string_view mime);
bool text_like_attachment(std::string_view extension, std::string_view mime);
bool image_like_attachment(std::string_view extension, std::string_view mime);
bool looks_like_binary_attachment_hint(std::string_view text);
bool ocr_direct_supported_extension(std::string_view extension);

// (media type, bytes). Errors: "attachment data is not a data URL", "malformed attachment data
// URL", "only base64 data URLs are supported", "decode attachment data failed: <reason>".
core::Expected<std::pair<std::string, std::string>> decode_data_url_bytes(std::string_view data);

// Strict standard Base64 (padding required and canonical, no white space).
core::Expected<std::string> base64_decode_strict(std::string_view text);
using core::text::base64_encode;

// Streams the file through one 64 KiB buffer. Errors: "open file for md5 failed: <e>",
// "read file for md5 failed: <e>".
core::Expected<std::string> file_md5_hex(const std::string& path);
// Reads the whole file into `content` and hashes each block as it arrives, so that a file whose
// bytes are needed as well is read once. Same errors as file_md5_hex.
core::Expected<std::string> read_file_md5_hex(const std::string& path, std::string& content);
std::string md5_hex_from_bytes(std::string_view bytes);

// Error: "read attachment metadata failed: <e>".
core::Expected<std::optional<std::uint64_t>> estimate_attachment_source_size_bytes(
    std::string_view path, std::optional<std::uint64_t> size, const std::optional<std::string>& data,
    std::optional<std::uint64_t> inline_length);

std::string build_local_attachment_reference_markdown(std::string_view name, std::string_view path,
                                                      std::string_view extension, std::string_view mime,
                                                      std::optional<std::uint64_t> size);

// The text after the last "." of the final component ("" for "a.", none for ".a" or "a"),
// ASCII lower-cased; none when it is not UTF-8.
std::optional<std::string> lower_extension_of(std::string_view path);

}  // namespace attachments
