#include "attachments/pipeline.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "attachments/cache.hpp"
#include "attachments/convert.hpp"
#include "attachments/file_keys.hpp"
#include "attachments/images.hpp"
#include "attachments/local_text.hpp"
#include "attachments/sources.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;
using json = nlohmann::json;

struct ParseAttachmentInput {
  std::optional<std::string> name, type, mime_type, path, data, content, auth_api_base, auth_token, user_id,
      company_id;
  std::optional<std::uint64_t> size;
};

core::Expected<ParseAttachmentInput> decode_input(const json& v) {
  if (!v.is_object())
    return core::fail(core::ErrorCode::invalid_argument, std::string("invalid type: ") + v.type_name() +
                                                             ", expected struct ParseAttachmentInput");
  ParseAttachmentInput in;
  auto text_field = [&](const char* key, std::optional<std::string>& out) -> std::optional<std::string> {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
      return std::string("invalid type: ") + it->type_name() + ", expected a string for `" + key + "`";
    out = it->get<std::string>();
    return std::nullopt;
  };
  const std::pair<const char*, std::optional<std::string>*> fields[] = {{"name", &in.name},
                                                                        {"type", &in.type},
                                                                        {"mimeType", &in.mime_type},
                                                                        {"path", &in.path},
                                                                        {"data", &in.data},
                                                                        {"content", &in.content},
                                                                        {"authApiBase", &in.auth_api_base},
                                                                        {"authToken", &in.auth_token},
                                                                        {"userId", &in.user_id},
                                                                        {"companyId", &in.company_id}};
  for (auto [key, out] : fields)
    if (auto err = text_field(key, *out)) return core::fail(core::ErrorCode::invalid_argument, *err);
  if (auto it = v.find("size"); it != v.end() && !it->is_null()) {
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
      return core::fail(core::ErrorCode::invalid_argument,
                        std::string("invalid type: ") + it->type_name() +
                            ", expected an unsigned 64-bit integer for `size`");
    in.size = it->get<std::uint64_t>();
  }
  return in;
}

bool is_regular_file(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(fs::path(p), ec);
}

// Two parses of the same content take turns, so one never removes or rewrites the entry the
// other is writing.
std::shared_ptr<std::mutex> key_lock(const std::string& key) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  for (auto it = locks.begin(); it != locks.end();)
    it = it->second.expired() ? locks.erase(it) : std::next(it);
  auto& slot = locks[key];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

void remove_entry(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

bool should_attempt_local_conversion_after_ocr_error(std::string_view error) {
  static constexpr std::string_view kNoRetry[] = {
      "missing auth context",     "create ocr client failed",  "ocr request failed",
      "read ocr response failed", "parse ocr response failed", "ocr returned 401",
      "ocr returned 403",         "ocr returned 500",          "ocr returned 502",
      "ocr returned 503",         "ocr returned 504"};
  auto lower = text::ascii_lower(error);
  for (auto t : kNoRetry)
    if (lower.find(t) != std::string::npos) return false;
  return true;
}

core::Expected<json> parse_attachment_for_context_impl(const json& attachment,
                                                       const std::optional<std::string>& resolved_path,
                                                       const PipelineOptions& options) {
  auto decoded = decode_input(attachment);
  if (!decoded)
    return core::fail(decoded.error().code, "invalid attachment payload: " + decoded.error().message);
  const auto& in = *decoded;
  if (in.type && *in.type == "image")
    return core::fail(core::ErrorCode::invalid_argument, "images are not parsed in this flow");
  auto auth =
      build_attachment_parser_auth_context(in.auth_api_base, in.auth_token, in.user_id, in.company_id);
  ImageFetchPolicy image_policy;
  if (auth) image_policy.allow_private_addresses = is_loopback_base(auth->auth_api_base);

  std::string effective(text::trim(resolved_path ? *resolved_path : in.path.value_or("")));
  std::string name_ext = in.name ? lower_extension_of(*in.name).value_or("") : "";
  std::string extension = name_ext;
  if (!effective.empty())
    if (auto own = lower_extension_of(effective)) extension = *own;
  std::string mime = in.mime_type.value_or("application/octet-stream");
  std::string safe_name = safe_attachment_name(in.name, extension);
  std::optional<std::string> inline_text;
  if (in.content) {
    std::string t(text::trim(*in.content));
    if (!t.empty() && !looks_like_binary_attachment_hint(t)) inline_text = std::move(t);
  }
  auto conversion_target = conversion_target_extension(extension);
  bool candidate = ocr_direct_supported_extension(extension) || conversion_target.has_value();
  std::optional<std::uint64_t> estimate;
  if (candidate) {
    auto e = estimate_attachment_source_size_bytes(
        effective, in.size, in.data,
        inline_text ? std::optional<std::uint64_t>(inline_text->size()) : std::nullopt);
    if (!e) return std::unexpected(e.error());
    estimate = *e;
  }

  bool has_file = is_regular_file(effective);
  bool has_data = in.data && !text::trim(*in.data).empty();
  std::string key;
  // A text file read whole below is read once: its bytes are kept from the read that hashes it.
  std::optional<std::string> file_bytes;
  if (has_file) {
    bool wants_bytes = !inline_text && text_like_attachment(extension, mime) && [&] {
      std::error_code ec;
      auto n = fs::file_size(fs::path(effective), ec);
      return !ec && n < kLocalReferenceBytes && estimate.value_or(0) < kLocalReferenceBytes;
    }();
    auto md5 = file_content_keys().key_of(effective, FileContentKeys::Clock::now(),
                                          wants_bytes ? &file_bytes : nullptr);
    if (!md5) return std::unexpected(md5.error());
    key = *md5;
  } else if (has_data) {
    auto bytes = decode_data_url_bytes(*in.data);
    if (!bytes) return std::unexpected(bytes.error());
    key = md5_hex_from_bytes(bytes->second);
  } else if (inline_text) {
    key = md5_hex_from_bytes(*inline_text);
  } else {
    return core::fail(core::ErrorCode::invalid_argument, "attachment has no readable source");
  }

  fs::path entry = parsed_attachment_cache_root() / key;
  std::optional<fs::path> source_path;
  if (has_file) source_path = fs::path(effective);
  auto lock_holder = key_lock(key);
  std::lock_guard key_guard(*lock_holder);

  if (auto cached = read_cached_parsed_meta(entry)) {
    if (!parsed_cache_is_success(*cached)) {
      remove_entry(entry);
    } else if (cached_parse_has_current_image_metadata(entry, *cached)) {
      return mark_parsed_result_from_cache(std::move(*cached), true);
    } else {
      auto content = read_whole_file(entry / "content.md");
      if (!content || !text::is_valid(*content)) {
        remove_entry(entry);
      } else {
        auto localized = localize_markdown_images(entry, std::move(*content), source_path, image_policy);
        auto field = [&](const char* k, const std::string& fallback) {
          auto it = cached->find(k);
          if (it != cached->end() && it->is_string() &&
              !text::trim(it->get_ref<const std::string&>()).empty())
            return it->get<std::string>();
          return fallback;
        };
        auto written = write_parsed_attachment_cache(
            entry, field("parser", "ocr"), field("fileHash", key), field("name", safe_name),
            field("mimeType", mime), localized.markdown, localized.image_refs, localized.missing);
        if (written) return mark_parsed_result_from_cache(std::move(*written), true);
        remove_entry(entry);
      }
    }
  }

  if (image_like_attachment(extension, mime))
    return core::fail(core::ErrorCode::invalid_argument,
                      "image attachments should use vision model; OCR parse skipped");

  auto bytes_for_parser = [&]() -> core::Expected<std::string> {
    if (has_file) {
      auto b = read_whole_file(effective);
      if (!b) return core::fail(b.error().code, "read attachment failed: " + b.error().message);
      return b;
    }
    if (has_data) {
      auto d = decode_data_url_bytes(*in.data);
      if (!d) return std::unexpected(d.error());
      return std::move(d->second);
    }
    if (inline_text) return *inline_text;
    return core::fail(core::ErrorCode::io, "attachment bytes are unavailable for parser request");
  };

  std::string parser;
  std::string markdown;
  if (text_like_attachment(extension, mime)) {
    parser = "native-text";
    std::string body;
    if (inline_text) {
      body = *inline_text;
    } else if (effective.empty()) {
      return core::fail(core::ErrorCode::io, "text attachment content is unavailable");
    } else if (estimate.value_or(0) >= kLocalReferenceBytes || [&] {
                 std::error_code ec;
                 auto n = fs::file_size(fs::path(effective), ec);
                 return !ec && n >= kLocalReferenceBytes;
               }()) {
      // A text file this large is described rather than read into memory, like a document.
      std::error_code ec;
      auto n = fs::file_size(fs::path(effective), ec);
      markdown = build_local_attachment_reference_markdown(
          safe_name, effective, extension, mime, ec ? std::nullopt : std::optional<std::uint64_t>(n));
      return write_parsed_attachment_cache(entry, "native-metadata", key, safe_name, mime, markdown,
                                           json::array(), {});
    } else {
      if (!file_bytes) {
        auto b = read_whole_file(effective);
        if (!b) return core::fail(b.error().code, "read text attachment failed: " + b.error().message);
        file_bytes = std::move(*b);
      }
      if (!text::is_valid(*file_bytes))
        return core::fail(core::ErrorCode::io,
                          "read text attachment failed: stream did not contain valid UTF-8");
      body = std::move(*file_bytes);
    }
    markdown = build_attachment_markdown(safe_name, std::move(body), extension);
  } else if (candidate && estimate && *estimate >= kLocalReferenceBytes) {
    parser = "native-metadata";
    markdown = build_local_attachment_reference_markdown(safe_name, effective, extension, mime, estimate);
  } else if (!auth && local_text_supported(extension)) {
    // No cloud to read it (not signed in): the document is turned into text on this machine.
    std::string bytes;
    if (!source_path) {
      auto b = bytes_for_parser();
      if (!b) return std::unexpected(b.error());
      bytes = std::move(*b);
    }
    auto local = local_document_text(extension, safe_name, source_path, bytes);
    if (!local) return std::unexpected(local.error());
    parser = std::move(local->parser);
    markdown = std::move(local->markdown);
  } else if (ocr_direct_supported_extension(extension)) {
    auto bytes = bytes_for_parser();
    if (!bytes) return std::unexpected(bytes.error());
    auto ocr = parse_with_attachment_parser_api(*bytes, safe_name, mime, auth, options.ocr);
    if (!ocr) return std::unexpected(ocr.error());
    parser = ocr->provider;
    markdown = std::move(ocr->markdown);
  } else if (conversion_target) {
    auto bytes = bytes_for_parser();
    if (!bytes) return std::unexpected(bytes.error());
    auto first = parse_with_attachment_parser_api(*bytes, safe_name, mime, auth, options.ocr);
    if (first) {
      parser = "direct-legacy-ocr+" + first->provider;
      markdown = std::move(first->markdown);
    } else {
      const std::string& e1 = first.error().message;
      if (!should_attempt_local_conversion_after_ocr_error(e1))
        return core::fail(first.error().code,
                          "parse ." + extension + " attachment failed without local conversion: " + e1);
      auto converted = convert_attachment_for_ocr(extension, safe_name, source_path, *bytes);
      if (!converted)
        return core::fail(converted.error().code, "direct OCR parse for ." + extension + " failed: " + e1 +
                                                      " | " + converted.error().message);
      if (converted->bytes.size() >= kLocalReferenceBytes) {
        auto md = build_local_attachment_reference_markdown(converted->file_name, effective, extension,
                                                            converted->mime, converted->bytes.size());
        return write_parsed_attachment_cache(entry, "native-metadata", key, safe_name, mime, md,
                                             json::array(), {});
      }
      auto second = parse_with_attachment_parser_api(converted->bytes, converted->file_name, converted->mime,
                                                     auth, options.ocr);
      if (!second)
        return core::fail(second.error().code,
                          "direct OCR parse for ." + extension + " failed: " + e1 +
                              " | converted OCR parse failed: " + second.error().message);
      parser = converted->label + "+" + second->provider;
      markdown = std::move(second->markdown);
    }
  } else {
    return core::fail(core::ErrorCode::invalid_argument,
                      "unsupported attachment format for parser: ." +
                          (extension.empty() ? std::string("unknown") : extension) + " (mime=" + mime + ")");
  }

  auto localized = localize_markdown_images(entry, std::move(markdown), source_path, image_policy);
  return write_parsed_attachment_cache(entry, parser, key, safe_name, mime, localized.markdown,
                                       localized.image_refs, localized.missing);
}

}  // namespace attachments
