/*
 * Turns one attachment into markdown stored in a cache entry named after the hash of its content.
 * describe_attachment decodes the JSON into a ParseJob, key_content adds the key and the entry
 * folder, and parse_content picks a parser when reuse_cached_parse has nothing to offer. The key
 * must come first, because both the lock and the cache entry are found by it. The lock is held
 * from the lookup to the write, so a second request for the same content waits and then finds the
 * finished entry. A parser's error goes back to the caller and is not cached here.
 */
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

// The payload as it arrived, before trimming or defaults; an empty optional means the key was
// absent or null, which stays distinct from an empty string.
struct ParseAttachmentInput {
  std::optional<std::string> name, type, mime_type, path, data, content, auth_api_base, auth_token, user_id,
      company_id;
  std::optional<std::uint64_t> size;
};

// Null counts as absent, a wrong type is an error that names the field, and keys not listed here
// are ignored.
core::Expected<ParseAttachmentInput> decode_input(const json& v) {
  if (!v.is_object())
    return core::fail(core::ErrorCode::invalid_argument, std::string("invalid type: ") + v.type_name() +
                                                             ", expected struct ParseAttachmentInput");
  ParseAttachmentInput in;
  // Returns the error text, so nullopt means success, including the case where the key is absent
  // and `out` stays unset.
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
    // The JSON library keeps signed and unsigned integers apart, so a non-negative signed value is
    // accepted as well. 5 passes in either form, while -1 and 5.0 are refused; without this test,
    // get<uint64_t> would wrap -1 to a huge size.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
      return core::fail(core::ErrorCode::invalid_argument,
                        std::string("invalid type: ") + it->type_name() +
                            ", expected an unsigned 64-bit integer for `size`");
    in.size = it->get<std::uint64_t>();
  }
  return in;
}

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
// Links are followed, so a link to a regular file counts as one.
bool is_regular_file(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(fs::path(p), ec);
}

// Two parses of the same content take turns, so one never removes or rewrites the entry the
// other is writing.
std::shared_ptr<std::mutex> key_lock(const std::string& key) {
  // Guards the map only and is released on return. The caller locks the key's own mutex
  // afterwards, so a long parse of one content doesn't hold up the others.
  static std::mutex guard;
  // Weak pointers, so the map never keeps a mutex alive: it lives as long as some parse holds the
  // shared pointer it was given.
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  // Sweeps out the keys nobody holds any more, which keeps the map from growing with each content
  // ever parsed.
  for (auto it = locks.begin(); it != locks.end();)
    it = it->second.expired() ? locks.erase(it) : std::next(it);
  // A new key gets an empty weak pointer, whose lock() gives null just as an expired one does, so
  // both cases lead to a new mutex below.
  auto& slot = locks[key];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

// Errors are dropped: a folder that can't be removed doesn't fail the parse that wanted it gone.
void remove_entry(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// Tells failures that another file format can't cure (credentials, transport, server) from those
// it might. The match is a case-blind substring search, so "OCR returned 503: busy" answers false
// and "OCR returned 422" answers true. The list depends on the wording of the OCR client's
// messages: rewording one there changes the choice here.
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

namespace {

// What one parse knows about its attachment once the input is decoded.
struct ParseJob {
  ParseAttachmentInput in;
  // Empty when the payload's auth fields don't make a usable context; parse_content then prefers
  // local parsing where the extension allows it.
  std::optional<AttachmentParserAuthContext> auth;
  ImageFetchPolicy image_policy;
  std::string effective;  // the file path, trimmed; empty without one
  std::string extension;
  std::string mime;
  std::string safe_name;
  std::optional<std::string> inline_text;
  std::optional<std::string> conversion_target;
  bool candidate = false;  // OCR reads it, directly or after a conversion
  // Set only for candidates; text attachments usually have none, hence the value_or(0) where it is
  // compared.
  std::optional<std::uint64_t> estimate;
  bool has_file = false;
  bool has_data = false;
  std::string key;
  // A text file read whole is read once: its bytes are kept from the read that hashes it.
  std::optional<std::string> file_bytes;
  // Empty until key_content has run, so nothing may touch the cache before that.
  fs::path entry;
  // Set only when the path names a regular file; otherwise the bytes come from the data URL or the
  // inline text.
  std::optional<fs::path> source_path;
};

// What a parser made: markdown whose images are made local before it is cached, or (for a
// reference to a file too large to read) markdown cached as it is.
struct Parsed {
  std::string parser;
  std::string markdown;
  bool localize_images = true;
};

// Gives nullopt when the size can't be read, which callers must keep apart from a file of zero
// bytes.
std::optional<std::uint64_t> size_of_file(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(fs::path(path), ec);
  if (ec) return std::nullopt;
  return n;
}

// Fills the whole job except the key, the entry and the kept file bytes, which key_content adds.
// The order inside matters: the extension must be settled before the safe name, the conversion
// target and the candidate flag are derived from it.
core::Expected<ParseJob> describe_attachment(const json& attachment,
                                             const std::optional<std::string>& resolved_path) {
  auto decoded = decode_input(attachment);
  if (!decoded)
    return core::fail(decoded.error().code, "invalid attachment payload: " + decoded.error().message);
  ParseJob job;
  job.in = std::move(*decoded);
  const auto& in = job.in;
  if (in.type && *in.type == "image")
    return core::fail(core::ErrorCode::invalid_argument, "images are not parsed in this flow");
  job.auth = build_attachment_parser_auth_context(in.auth_api_base, in.auth_token, in.user_id, in.company_id);
  // An API base on this machine may hand out image links that point at private addresses, so
  // fetching those is allowed only in that case.
  if (job.auth) job.image_policy.allow_private_addresses = is_loopback_base(job.auth->auth_api_base);

  // The resolved path wins over the payload's own path whenever it is given, even if it is blank.
  job.effective = std::string(text::trim(resolved_path ? *resolved_path : in.path.value_or("")));
  // The extension of the name is only a fallback: with the name "report.txt" and a path ending in
  // ".docx", the path decides.
  job.extension = in.name ? lower_extension_of(*in.name).value_or("") : "";
  if (!job.effective.empty())
    if (auto own = lower_extension_of(job.effective)) job.extension = *own;
  job.mime = in.mime_type.value_or("application/octet-stream");
  job.safe_name = safe_attachment_name(in.name, job.extension);
  if (in.content) {
    // The trimmed text is what gets hashed and parsed, so inline contents that differ only in
    // outer white space share one cache entry.
    std::string t(text::trim(*in.content));
    if (!t.empty() && !looks_like_binary_attachment_hint(t)) job.inline_text = std::move(t);
  }
  job.conversion_target = conversion_target_extension(job.extension);
  job.candidate = ocr_direct_supported_extension(job.extension) || job.conversion_target.has_value();
  // Only candidates are measured, so a failed estimate can't reject a text attachment or an
  // unsupported one.
  if (job.candidate) {
    auto e = estimate_attachment_source_size_bytes(
        job.effective, in.size, in.data,
        job.inline_text ? std::optional<std::uint64_t>(job.inline_text->size()) : std::nullopt);
    if (!e) return std::unexpected(e.error());
    job.estimate = *e;
  }
  job.has_file = is_regular_file(job.effective);
  job.has_data = in.data && !text::trim(*in.data).empty();
  if (job.has_file) job.source_path = fs::path(job.effective);
  return job;
}

// The cache key: the MD5 of the file, the data URL's bytes or the inline text, in that order.
core::Expected<void> key_content(ParseJob& job) {
  if (job.has_file) {
    // Keeps the bytes from the hashing read only when parse_text will need them: a text file, no
    // inline text to use instead, and both the real size and the estimate under the limit. A file
    // whose size can't be read is not kept either.
    bool wants_bytes = !job.inline_text && text_like_attachment(job.extension, job.mime) && [&] {
      auto n = size_of_file(job.effective);
      return n && *n < kLocalReferenceBytes && job.estimate.value_or(0) < kLocalReferenceBytes;
    }();
    // A null pointer asks for the key alone; otherwise file_bytes may be filled, and parse_text
    // reads the file itself when it was not.
    auto md5 = file_content_keys().key_of(job.effective, FileContentKeys::Clock::now(),
                                          wants_bytes ? &job.file_bytes : nullptr);
    if (!md5) return std::unexpected(md5.error());
    job.key = *md5;
  } else if (job.has_data) {
    auto bytes = decode_data_url_bytes(*job.in.data);
    if (!bytes) return std::unexpected(bytes.error());
    job.key = md5_hex_from_bytes(bytes->second);
  } else if (job.inline_text) {
    job.key = md5_hex_from_bytes(*job.inline_text);
  } else {
    return core::fail(core::ErrorCode::invalid_argument, "attachment has no readable source");
  }
  // The key alone names the folder, so the same content under two names shares one entry, with the
  // name and type stored by whichever parse wrote it last.
  job.entry = parsed_attachment_cache_root() / job.key;
  return {};
}

// A successful earlier parse of the same content, its image metadata brought up to date when it
// is old. An entry that cannot be used is removed.
std::optional<json> reuse_cached_parse(const ParseJob& job) {
  // Must run with the key's lock held, since it may remove or rewrite the entry. Nullopt means a
  // fresh parse is needed, not that something failed.
  auto cached = read_cached_parsed_meta(job.entry);
  if (!cached) return std::nullopt;
  if (!parsed_cache_is_success(*cached)) {
    remove_entry(job.entry);
    return std::nullopt;
  }
  if (cached_parse_has_current_image_metadata(job.entry, *cached))
    return mark_parsed_result_from_cache(std::move(*cached), true);
  // Only the image data is out of date, so the stored markdown is run through the image step again
  // and no parser or OCR call is repeated.
  auto content = read_whole_file(job.entry / "content.md");
  if (!content || !text::is_valid(*content)) {
    remove_entry(job.entry);
    return std::nullopt;
  }
  auto localized =
      localize_markdown_images(job.entry, std::move(*content), job.source_path, job.image_policy);
  // Keeps what the first parse recorded and falls back to this job's value when a field is
  // missing, not a string or blank.
  auto field = [&](const char* k, const std::string& fallback) {
    auto it = cached->find(k);
    if (it != cached->end() && it->is_string() && !text::trim(it->get_ref<const std::string&>()).empty())
      return it->get<std::string>();
    return fallback;
  };
  auto written = write_parsed_attachment_cache(job.entry, field("parser", "ocr"), field("fileHash", job.key),
                                               field("name", job.safe_name), field("mimeType", job.mime),
                                               localized.markdown, localized.image_refs, localized.missing);
  if (written) return mark_parsed_result_from_cache(std::move(*written), true);
  // The refreshed entry could not be written, so it is dropped and the caller parses from the
  // start.
  remove_entry(job.entry);
  return std::nullopt;
}

// Follows the same order as key_content (file, data URL, inline text), so the parser is given the
// source whose hash names the entry. Changing one order without the other would cache a result
// under the wrong key.
core::Expected<std::string> bytes_for_parser(const ParseJob& job) {
  if (job.has_file) {
    auto b = read_whole_file(job.effective);
    if (!b) return core::fail(b.error().code, "read attachment failed: " + b.error().message);
    return b;
  }
  if (job.has_data) {
    auto d = decode_data_url_bytes(*job.in.data);
    if (!d) return std::unexpected(d.error());
    return std::move(d->second);
  }
  if (job.inline_text) return *job.inline_text;
  return core::fail(core::ErrorCode::io, "attachment bytes are unavailable for parser request");
}

// Inline text is used before the file, and so needs no disk access. The job is not const because
// the kept file bytes are moved out of it: after this call they are spent.
core::Expected<Parsed> parse_text(ParseJob& job) {
  std::string body;
  if (job.inline_text) {
    body = *job.inline_text;
  } else if (job.effective.empty()) {
    return core::fail(core::ErrorCode::io, "text attachment content is unavailable");
  } else if (auto n = size_of_file(job.effective);
             job.estimate.value_or(0) >= kLocalReferenceBytes || (n && *n >= kLocalReferenceBytes)) {
    // A text file this large is described rather than read into memory, like a document.
    return Parsed{
        "native-metadata",
        build_local_attachment_reference_markdown(job.safe_name, job.effective, job.extension, job.mime, n),
        false};
  } else {
    // Usually filled by key_content already; this read covers the case where hashing did not hand
    // the bytes over.
    if (!job.file_bytes) {
      auto b = read_whole_file(job.effective);
      if (!b) return core::fail(b.error().code, "read text attachment failed: " + b.error().message);
      job.file_bytes = std::move(*b);
    }
    // Invalid UTF-8 is refused rather than repaired, because the markdown has to be stored and
    // returned as JSON text.
    if (!text::is_valid(*job.file_bytes))
      return core::fail(core::ErrorCode::io,
                        "read text attachment failed: stream did not contain valid UTF-8");
    body = std::move(*job.file_bytes);
  }
  return Parsed{"native-text", build_attachment_markdown(job.safe_name, std::move(body), job.extension)};
}

// No cloud to read it (not signed in): the document is turned into text on this machine.
core::Expected<Parsed> parse_on_this_machine(const ParseJob& job) {
  // Stays empty when there is a source file: the local reader gets the path then, and the content
  // is not loaded here.
  std::string bytes;
  if (!job.source_path) {
    auto b = bytes_for_parser(job);
    if (!b) return std::unexpected(b.error());
    bytes = std::move(*b);
  }
  auto local = local_document_text(job.extension, job.safe_name, job.source_path, bytes);
  if (!local) return std::unexpected(local.error());
  return Parsed{std::move(local->parser), std::move(local->markdown)};
}

// The provider named in the answer is recorded as the parser, so the cache tells which service
// read the document.
core::Expected<Parsed> parse_with_ocr(const ParseJob& job, const PipelineOptions& options) {
  auto bytes = bytes_for_parser(job);
  if (!bytes) return std::unexpected(bytes.error());
  auto ocr = parse_with_attachment_parser_api(*bytes, job.safe_name, job.mime, job.auth, options.ocr);
  if (!ocr) return std::unexpected(ocr.error());
  return Parsed{ocr->provider, std::move(ocr->markdown)};
}

// A legacy format: OCR is tried on it as it is, then on a local conversion to its modern form.
core::Expected<Parsed> parse_after_conversion(const ParseJob& job, const PipelineOptions& options) {
  const std::string& extension = job.extension;
  auto bytes = bytes_for_parser(job);
  if (!bytes) return std::unexpected(bytes.error());
  // The untouched file goes first, which spares a conversion when the service can read the old
  // format.
  auto first = parse_with_attachment_parser_api(*bytes, job.safe_name, job.mime, job.auth, options.ocr);
  if (first) return Parsed{"direct-legacy-ocr+" + first->provider, std::move(first->markdown)};
  const std::string& e1 = first.error().message;
  // A refused login or a server failure would hit the converted file as well, so the first error
  // is returned at once.
  if (!should_attempt_local_conversion_after_ocr_error(e1))
    return core::fail(first.error().code,
                      "parse ." + extension + " attachment failed without local conversion: " + e1);
  auto converted = convert_attachment_for_ocr(extension, job.safe_name, job.source_path, *bytes);
  if (!converted)
    return core::fail(converted.error().code, "direct OCR parse for ." + extension + " failed: " + e1 +
                                                  " | " + converted.error().message);
  // The limit applies again because a conversion can change the size: a small legacy file may grow
  // past it. The reference then carries the converted name, type and size, but the path and
  // extension of the original.
  if (converted->bytes.size() >= kLocalReferenceBytes) {
    return Parsed{"native-metadata",
                  build_local_attachment_reference_markdown(converted->file_name, job.effective, extension,
                                                            converted->mime, converted->bytes.size()),
                  false};
  }
  auto second = parse_with_attachment_parser_api(converted->bytes, converted->file_name, converted->mime,
                                                 job.auth, options.ocr);
  // Both messages are joined so the caller sees each attempt; the error code is that of the
  // second.
  if (!second)
    return core::fail(second.error().code, "direct OCR parse for ." + extension + " failed: " + e1 +
                                               " | converted OCR parse failed: " + second.error().message);
  // Records the whole route, conversion label first and provider second, joined by a plus sign.
  return Parsed{converted->label + "+" + second->provider, std::move(second->markdown)};
}

// The order of the tests decides the route. Text needs no parser at all, the size limit comes
// before anything that loads the document, and local reading is tried only without an auth
// context. What remains goes to OCR directly or by way of a conversion.
core::Expected<Parsed> parse_content(ParseJob& job, const PipelineOptions& options) {
  if (text_like_attachment(job.extension, job.mime)) return parse_text(job);
  if (job.candidate && job.estimate && *job.estimate >= kLocalReferenceBytes)
    return Parsed{"native-metadata",
                  build_local_attachment_reference_markdown(job.safe_name, job.effective, job.extension,
                                                            job.mime, job.estimate)};
  if (!job.auth && local_text_supported(job.extension)) return parse_on_this_machine(job);
  if (ocr_direct_supported_extension(job.extension)) return parse_with_ocr(job, options);
  if (job.conversion_target) return parse_after_conversion(job, options);
  return core::fail(core::ErrorCode::invalid_argument,
                    "unsupported attachment format for parser: ." +
                        (job.extension.empty() ? std::string("unknown") : job.extension) +
                        " (mime=" + job.mime + ")");
}

}  // namespace

core::Expected<json> parse_attachment_for_context_impl(const json& attachment,
                                                       const std::optional<std::string>& resolved_path,
                                                       const PipelineOptions& options) {
  auto job = describe_attachment(attachment, resolved_path);
  if (!job) return std::unexpected(job.error());
  if (auto keyed = key_content(*job); !keyed) return std::unexpected(keyed.error());
  // Declared before the guard so that it is destroyed after it: the mutex must outlive its own
  // unlocking, and the map holds only a weak pointer.
  auto lock_holder = key_lock(job->key);
  std::lock_guard key_guard(*lock_holder);
  // Looked up under the lock, so a caller that waited for the same content picks up the entry just
  // written instead of parsing again.
  if (auto cached = reuse_cached_parse(*job)) return std::move(*cached);

  // describe_attachment refuses a payload typed "image"; this catches those recognised only by
  // extension or MIME type.
  if (image_like_attachment(job->extension, job->mime))
    return core::fail(core::ErrorCode::invalid_argument,
                      "image attachments should use vision model; OCR parse skipped");
  auto parsed = parse_content(*job, options);
  if (!parsed) return std::unexpected(parsed.error());
  // A reference has no images of its own to fetch, so the image list and the list of missing ones
  // are stored empty.
  if (!parsed->localize_images)
    return write_parsed_attachment_cache(job->entry, parsed->parser, job->key, job->safe_name, job->mime,
                                         parsed->markdown, json::array(), {});
  // Images are made local before the write, because the stored markdown and the image records have
  // to describe the same result.
  auto localized =
      localize_markdown_images(job->entry, std::move(parsed->markdown), job->source_path, job->image_policy);
  return write_parsed_attachment_cache(job->entry, parsed->parser, job->key, job->safe_name, job->mime,
                                       localized.markdown, localized.image_refs, localized.missing);
}

}  // namespace attachments
