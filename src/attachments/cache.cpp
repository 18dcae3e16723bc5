/*
 * Stores parsed attachments on disk, one directory per entry with content.md, chunks.json and
 * meta.json, and derives the summary, outline and chunks from the markdown. Writing runs through
 * write_parsed_attachment_cache, which puts the metadata down last and returns it. Reading starts
 * from that metadata: two checks judge whether the record is usable and accounts for its images,
 * and a last helper sets its fromCache flag. The functions share no state beyond these files, and
 * the text functions rest on the same line walk.
 */
#include "attachments/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <utility>

#include "attachments/images.hpp"
#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;
using json = nlohmann::json;

constexpr std::size_t kSummaryLines = 6;
constexpr std::size_t kSummaryChars = 420;
constexpr std::size_t kOutlineEntries = 8;
// Measured in bytes, unlike the limits in characters around it, so a line of non-ASCII text
// reaches it sooner.
constexpr std::size_t kOutlineFirstLineBytes = 80;
// Both chunk limits are compared with ">": a blank line ends a chunk from 900 characters on, and
// any text line that brings it to 1200 ends it at once.
constexpr std::size_t kChunkSoftChars = 899;
constexpr std::size_t kChunkHardChars = 1199;

// Calls `each` with every line split at "\n" (a "\r" before it dropped), trimmed, in order,
// until it answers false. Nothing is collected: a large document is walked, not copied.
template <class F>
void for_each_trimmed_line(std::string_view md, F each) {
  std::size_t start = 0;
  while (start <= md.size()) {
    auto nl = md.find('\n', start);
    auto line = md.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (nl == std::string_view::npos) {
      // The rest after a final "\n" is not a line: "a\n" gives one call and an empty document
      // none, while "a\n\n" gives "a" and an empty line.
      if (!line.empty() || start < md.size()) each(text::trim(line));
      return;
    }
    if (!each(text::trim(line))) return;
    start = nl + 1;
  }
}

// Drops the whole run of "#", so the heading's level is lost: "## Setup" gives "Setup", and "###"
// gives an empty text. The result is a view into the caller's line.
std::string_view heading_text(std::string_view line) {
  while (line.starts_with('#')) line.remove_prefix(1);
  return text::trim(line);
}

// Calls `emit(heading, text)` for every chunk in order; an empty heading means none. `text` is
// one buffer used again for every chunk.
template <class F>
void for_each_chunk(std::string_view markdown, F emit) {
  std::string heading;
  std::string joined;
  std::size_t lines = 0;
  std::size_t count = 0;
  // Leaves the heading alone, so a long section cut into several chunks carries the same heading
  // on each. With no lines gathered nothing is emitted, which is why a heading without text under
  // it yields no chunk.
  auto close = [&] {
    if (lines > 0) {
      // Lines are trimmed and never empty, so the joined text needs no trimming of its own.
      emit(std::as_const(heading), std::string_view(joined));
    }
    joined.clear();
    lines = 0;
    count = 0;
  };
  for_each_trimmed_line(markdown, [&](std::string_view line) {
    if (line.empty()) {
      // Paragraphs of 500 characters show the soft limit: the first blank line finds 500 and goes
      // on, the second finds 1000 and closes, so the third paragraph starts a new chunk. Blank
      // lines themselves are not kept in the text.
      if (count > kChunkSoftChars) close();
    } else if (line.starts_with('#')) {
      // The gathered text belongs to the heading before this one, so it must be emitted before the
      // heading changes.
      close();
      heading = std::string(heading_text(line));
    } else {
      // Counts characters without the joining newlines. A line is never split, so a single line of
      // 5000 characters becomes one chunk of that length.
      count += text::scalar_count(line);
      if (lines++ > 0) joined += '\n';
      joined += line;
      if (count > kChunkHardChars) close();
    }
    return true;
  });
  close();
}

// Bytes that are not UTF-8 are replaced here rather than making the dump throw.
std::string dump_pretty(const json& v) { return v.dump(2, ' ', false, json::error_handler_t::replace); }

}  // namespace

fs::path parsed_attachment_cache_root() {
  if (auto home = logging::app_home_dir()) return *home / "attachments" / "parsed";
  if (auto home = core::paths::home_dir()) return *home / ".halvon" / "attachments" / "parsed";
  return fs::temp_directory_path() / "halvon" / "attachments" / "parsed";
}

std::string build_attachment_markdown(std::string_view name, std::string markdown,
                                      std::string_view extension) {
  // The comparison is exact: "MD" or ".md" would be given a title like any other type.
  if (extension == "md") return markdown;
  auto body = text::trim(markdown);
  const auto lead = static_cast<std::size_t>(body.data() - markdown.data());
  // The tail is cut before the title goes in, while `lead` still counts from the start of the
  // buffer. With the name "a.txt", "\n\nHi\n" has a lead of 2, shrinks to "\n\nHi" and ends as "#
  // a.txt\n\nHi".
  markdown.resize(lead + body.size());
  // The title takes the place of the leading blanks in the same buffer, which has room for it
  // when it comes from the attachment's read: a large body copied into a new buffer costs a page
  // fault for every page.
  std::string title = "# ";
  title += name;
  title += "\n\n";
  markdown.replace(0, lead, title);
  return markdown;
}

std::string markdown_summary(std::string_view markdown) {
  std::string out;
  std::size_t kept = 0;
  for_each_trimmed_line(markdown, [&](std::string_view line) {
    // Returning true skips the line and goes on. Only the fence markers are left out; the code
    // between them may enter the summary.
    if (line.empty() || line.starts_with("```")) return true;
    auto rest = heading_text(line);
    if (rest.empty()) return true;
    if (kept) out += '\n';
    out += rest;
    return ++kept < kSummaryLines;
  });
  // The limit counts the joining newlines too, and the cut falls at a character's offset so that
  // no multi-byte character is split.
  if (text::scalar_count(out) > kSummaryChars) out.resize(text::offset_of_scalar(out, kSummaryChars));
  return out;
}

json markdown_outline(std::string_view markdown) {
  json out = json::array();
  // A plain line can only become the first entry: "Report" followed by "# A" gives ["Report",
  // "A"], but after a heading plain lines are passed over. One that is too long is skipped, and a
  // later short one may still take the place.
  for_each_trimmed_line(markdown, [&](std::string_view line) {
    if (line.empty()) return true;
    if (line.starts_with('#'))
      out.push_back(std::string(heading_text(line)));
    else if (out.empty() && line.size() <= kOutlineFirstLineBytes)
      out.push_back(std::string(line));
    return out.size() < kOutlineEntries;
  });
  return out;
}

json build_markdown_chunks(std::string_view markdown) {
  json chunks = json::array();
  for_each_chunk(markdown, [&](const std::string& heading, std::string_view text) {
    json h = heading.empty() ? json(nullptr) : json(heading);
    // The index is read before the chunk is appended, so numbering starts at 0. The keys come out
    // in alphabetical order, which markdown_chunks_text writes out by hand; a change to the fields
    // must be made in both.
    chunks.push_back(json::object({{"heading", h}, {"index", chunks.size()}, {"text", std::string(text)}}));
  });
  return chunks;
}

std::string markdown_chunks_text(std::string_view markdown) {
  // The text json::dump(2) gives for build_markdown_chunks, written as the chunks are made: no
  // tree of the whole document, and each text escaped straight into the result.
  std::string out;
  out.reserve(markdown.size() + markdown.size() / 8 + 64);
  // The library's escaper checks UTF-8 byte by byte; text known to be valid takes the quick one.
  const bool valid = text::is_valid(markdown);
  // Strict handling makes invalid UTF-8 throw, and write_parsed_attachment_cache turns that into a
  // serialization failure instead of storing altered text.
  nlohmann::detail::serializer<json> escaper(nlohmann::detail::output_adapter<char>(out), ' ',
                                             json::error_handler_t::strict);
  auto put_string = [&](std::string_view s) {
    if (valid)
      text::append_json_string(out, s);
    else
      escaper.dump(json(std::string(s)), false, false, 0);
  };
  std::size_t index = 0;
  for_each_chunk(markdown, [&](const std::string& heading, std::string_view chunk) {
    out += index == 0 ? "[\n  {\n    \"heading\": " : ",\n  {\n    \"heading\": ";
    if (heading.empty())
      out += "null";
    else
      put_string(heading);
    out += ",\n    \"index\": ";
    out += std::to_string(index++);
    out += ",\n    \"text\": ";
    put_string(chunk);
    out += "\n  }";
  });
  // No chunk was emitted if the index is still 0, and then not even the opening bracket has been
  // written.
  out += index == 0 ? "[]" : "\n]";
  return out;
}

core::Expected<std::string> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(core::ErrorCode::io, std::strerror(errno ? errno : ENOENT));
  // Sized from the file and read straight into the result; one that grows meanwhile is read on.
  struct stat st {};
  // Only a first guess at the size: a failed fstat or a reported size of 0 still leads to reading
  // until the end.
  std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::string out;
  std::size_t done = 0;
  bool failed = false;
  for (;;) {
    // The extra byte leaves room for the read that reports the end: a file of 1,000,000 bytes gets
    // a buffer of 1,000,001, so the second read returns 0 without growing it. A full buffer grows
    // by at least 64 KiB.
    if (out.size() == done)
      out.resize_and_overwrite(std::max(expected + 1, done + (std::size_t{64} << 10)),
                               [](char*, std::size_t n) { return n; });
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return core::fail(core::ErrorCode::io, "read error");
  // Cuts the unused rest of the buffer, leaving just the bytes read.
  out.resize(done);
  return out;
}

core::Expected<void> write_private_file(const fs::path& path, std::string_view bytes) {
  // Replaced whole through a temporary file; a link planted at the name is replaced, not followed.
  auto w = core::write_file_atomically(path, bytes, 0600);
  if (!w) return core::fail(core::ErrorCode::io, w.error().message());
  return {};
}

core::Expected<json> write_parsed_attachment_cache(const fs::path& entry_dir, std::string_view parser,
                                                   std::string_view file_hash, std::string_view name,
                                                   std::string_view mime, std::string_view markdown,
                                                   const json& image_refs,
                                                   const std::vector<std::string>& missing_image_refs) {
  std::error_code ec;
  // An existing directory is no error, so an entry can be written again over its old files.
  fs::create_directories(entry_dir, ec);
  if (ec) return core::fail(core::ErrorCode::io, "create parse cache dir failed: " + ec.message());
  ::chmod(entry_dir.c_str(), 0700);
  auto summary = markdown_summary(markdown);
  auto outline = markdown_outline(markdown);
  auto content_path = entry_dir / "content.md";
  if (auto w = write_private_file(content_path, markdown); !w)
    return core::fail(w.error().code, "write parsed markdown failed: " + w.error().message);
  auto chunks_path = entry_dir / "chunks.json";
  std::string chunks_text;
  try {
    chunks_text = markdown_chunks_text(markdown);
  } catch (const std::exception& e) {
    return core::fail(core::ErrorCode::io, std::string("serialize parsed chunks failed: ") + e.what());
  }
  if (auto w = write_private_file(chunks_path, chunks_text); !w)
    return core::fail(w.error().code, "write parsed chunks failed: " + w.error().message);

  auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 rather than a negative time.
  long long ms = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  json meta = json::object();
  // The key is the directory's last path component, so entry_dir must not end in a slash, which
  // would make it empty.
  meta["cacheKey"] = entry_dir.filename().string();
  // A Linux path may hold bytes that are not UTF-8, which JSON strings cannot carry.
  meta["chunksPath"] = text::repaired(chunks_path.string());
  meta["contentPath"] = text::repaired(content_path.string());
  meta["fileHash"] = std::string(file_hash);
  meta["fromCache"] = false;
  meta["generatedAt"] = ms;
  // Both image lists are stored even when empty, since cached_parse_has_current_image_metadata
  // goes by the presence of the keys.
  meta["imageRefs"] = image_refs.is_array() ? image_refs : json::array();
  meta["mimeType"] = std::string(mime);
  meta["missingImageRefs"] = missing_image_refs;
  meta["name"] = std::string(name);
  meta["outline"] = outline;
  meta["parser"] = std::string(parser);
  meta["status"] = "ready";
  meta["summary"] = summary;
  std::string meta_text;
  try {
    meta_text = dump_pretty(meta);
  } catch (const std::exception& e) {
    return core::fail(core::ErrorCode::io, std::string("serialize parsed meta failed: ") + e.what());
  }
  // Written after the other two files: a first write that stops early leaves no meta.json, and
  // read_cached_parsed_meta then finds no entry.
  if (auto w = write_private_file(entry_dir / "meta.json", meta_text); !w)
    return core::fail(w.error().code, "write parsed meta failed: " + w.error().message);
  return meta;
}

std::optional<json> read_cached_parsed_meta(const fs::path& entry_dir) {
  auto bytes = read_whole_file(entry_dir / "meta.json");
  if (!bytes || !text::is_valid(*bytes)) return std::nullopt;
  // With exceptions turned off, broken JSON comes back as a discarded value. Valid JSON of any
  // kind passes, so the functions that take the record check for an object themselves.
  auto parsed = json::parse(*bytes, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool parsed_cache_is_success(const json& meta) {
  if (!meta.is_object()) return false;
  auto status = meta.find("status");
  if (status == meta.end() || !status->is_string() ||
      text::trim(status->get_ref<const std::string&>()) != "ready")
    return false;
  auto parser = meta.find("parser");
  std::string label;
  if (parser != meta.end() && parser->is_string())
    label = text::ascii_lower(text::trim(parser->get_ref<const std::string&>()));
  // A missing parser, or one that is not a string, leaves the label empty and still counts as
  // success; " Native-Metadata " is trimmed, lowered and refused.
  return label != "native-metadata";
}

bool cached_parse_has_current_image_metadata(const fs::path& entry_dir, const json& meta) {
  // Answers false only when the record has neither image key and the readable content.md does name
  // images. Content that cannot be read or is not UTF-8 counts as current.
  if (meta.is_object() && (meta.contains("imageRefs") || meta.contains("missingImageRefs"))) return true;
  auto content = read_whole_file(entry_dir / "content.md");
  if (!content || !text::is_valid(*content)) return true;
  return collect_markdown_image_targets(*content).empty();
}

json mark_parsed_result_from_cache(json record, bool from_cache) {
  // A record that is not an object is handed back unchanged.
  if (record.is_object()) record["fromCache"] = from_cache;
  return record;
}

}  // namespace attachments
