/*
 * Turns a document into markdown text by running command line tools and picking the text out of
 * their output. local_document_text chooses the path by extension: PDF goes through pdftotext,
 * docx, pptx and xlsx have their XML parts unzipped and scanned, and other formats are first
 * converted to one of those three. The XML is searched as plain text, not parsed: split_after cuts
 * it at closing tags and element_texts gathers what lies inside one kind of element. Bytes without
 * a file are written to a scratch folder when a tool needs a path, and that folder lives until the
 * function returns.
 */
#include "attachments/local_text.hpp"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "attachments/cache.hpp"
#include "core/private_temp.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;

// What one tool may print: the XML of a large document fits, an archive bomb does not.
constexpr std::size_t kMaxToolOutput = 64u << 20;

core::CaptureLimits tool_limits(const ConversionLimits& limits) {
  return {.time_limit = limits.time_limit, .max_output_bytes = kMaxToolOutput, .max_file_bytes = 16u << 20};
}

core::Expected<std::string> run_tool(const std::vector<std::string>& argv, const ConversionLimits& limits) {
  auto run = core::run_capture(argv, tool_limits(limits));
  if (!run) return core::fail(run.error().code, argv[0] + " could not be started: " + run.error().message);
  // Tested before the exit status, so that a run cut short is reported as a timeout and not as an
  // ordinary failure.
  if (run->timed_out) return core::fail(core::ErrorCode::timeout, argv[0] + " timed out");
  if (run->exit_status != 0) {
    std::string err(text::trim(text::repaired(run->err)));
    if (err.empty()) err = "exit status " + std::to_string(run->exit_status);
    // Only the first line of the tool's error output goes into the message; without a line break,
    // find gives npos and the whole text is kept.
    return core::fail(core::ErrorCode::failed, argv[0] + " failed: " + err.substr(0, err.find('\n')));
  }
  return std::move(run->out);
}

// The entries of an archive whose names match `pattern` (unzip's wildcards), one after another.
core::Expected<std::string> zip_entries(const fs::path& file, const std::string& pattern,
                                        const ConversionLimits& limits) {
  return run_tool({"unzip", "-p", path_argument(file), pattern}, limits);
}

// Decodes in a single pass and does not look at its own output again, so "&amp;lt;" becomes the
// text "&lt;" and not "<". Unknown entities are copied through unchanged.
std::string decode_xml(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    auto end = s.find(';', i);
    // The longest reference needed, "&#x10FFFF;", has its semicolon 9 places after the ampersand.
    // One further away than 10 belongs to later text, so the ampersand is kept as a plain
    // character.
    if (end == std::string_view::npos || end - i > 10) {
      out.push_back('&');
      continue;
    }
    auto entity = s.substr(i + 1, end - i - 1);
    if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "amp")
      out += '&';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.starts_with('#')) {
      unsigned long cp = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X')
                             ? std::strtoul(std::string(entity.substr(2)).c_str(), nullptr, 16)
                             : std::strtoul(std::string(entity.substr(1)).c_str(), nullptr, 10);
      // strtoul gives 0 when there are no digits, so a malformed number ends up as the replacement
      // character, like one beyond the Unicode range.
      if (cp == 0 || cp > 0x10FFFF) cp = 0xFFFD;
      // Writes the code point as UTF-8 in one to four bytes. For "&#233;" the second case applies:
      // 233 >> 6 is 3 and 233 & 0x3F is 0x29, giving the bytes C3 A9.
      if (cp < 0x80)
        out += static_cast<char>(cp);
      else if (cp < 0x800)
        out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      else if (cp < 0x10000)
        out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                static_cast<char>(0x80 | (cp & 0x3F))};
      else
        out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      out.append(s.substr(i, end - i + 1));
    }
    i = end;
  }
  return out;
}

// The pieces of `xml` that end with `close` ("</w:p>"), the last unterminated one included.
std::vector<std::string_view> split_after(std::string_view xml, std::string_view close) {
  // The closing tag itself is left out of each piece: "a</p>b</p>c" cut at "</p>" gives "a", "b"
  // and "c". The pieces are views into `xml`, which must outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (auto at = xml.find(close); at != std::string_view::npos; at = xml.find(close, start)) {
    out.push_back(xml.substr(start, at - start));
    start = at + close.size();
  }
  if (start < xml.size()) out.push_back(xml.substr(start));
  return out;
}

// The text of every <tag ...>text</tag> in `xml`, joined.
std::string element_texts(std::string_view xml, std::string_view tag) {
  std::string out;
  std::string open = "<" + std::string(tag), close = "</" + std::string(tag) + ">";
  for (auto at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    auto after = at + open.size();
    // The character after the name must end it, or a search for "<w:t" would also take "<w:tab/>"
    // and "<w:tbl>".
    if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ')) continue;
    auto body = xml.find('>', after);
    if (body == std::string_view::npos || xml[body - 1] == '/') continue;
    auto end = xml.find(close, body);
    if (end == std::string_view::npos) break;
    out += decode_xml(xml.substr(body + 1, end - body - 1));
  }
  return out;
}

// The run texts of a paragraph are joined without a separator, because a word may be spread over
// several runs: "Hel" and "lo" have to give "Hello". Paragraphs with no text are dropped.
std::vector<std::string> paragraphs(std::string_view xml, std::string_view para, std::string_view run) {
  std::vector<std::string> out;
  for (auto piece : split_after(xml, "</" + std::string(para) + ">")) {
    std::string line(text::trim(element_texts(piece, run)));
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// The space in front of the name keeps "t" from matching the end of a longer attribute name. In
// `<c r="B2" t="s"` the name "t" gives "s"; the value is returned without decoding entities.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  std::string key = " " + std::string(name) + "=\"";
  auto at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto end = tag.find('"', at + key.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(at + key.size(), end - at - key.size()));
}

// Reads the letters of a cell reference as a base 26 number with A as 1, then counts from zero:
// "AB12" gives 1 * 26 + 2 = 28, so column 27. The cap keeps a long run of letters from overflowing
// the number or making sheet_table build a huge row. No letters gives column 0.
std::size_t column_of(std::string_view ref) {
  std::size_t n = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    n = n * 26 + static_cast<std::size_t>(c - 'A' + 1);
    if (n > 16384) return 16383;  // the format's own column limit
  }
  return n == 0 ? 0 : n - 1;
}

std::string sheet_table(std::string_view xml, const std::vector<std::string>& shared) {
  std::vector<std::vector<std::string>> rows;
  for (auto row : split_after(xml, "</row>")) {
    auto open = row.find("<row");
    if (open == std::string_view::npos) continue;
    std::vector<std::string> cells;
    for (auto at = row.find("<c ", open); at != std::string_view::npos; at = row.find("<c ", at + 1)) {
      auto head_end = row.find('>', at);
      if (head_end == std::string_view::npos) break;
      auto head = row.substr(at, head_end - at);
      std::string_view body;
      // A self-closing cell has no body; looking for "</c>" from here would take the value of a
      // later cell.
      if (row[head_end - 1] != '/') {
        auto end = row.find("</c>", head_end);
        body = row.substr(head_end + 1, (end == std::string_view::npos ? row.size() : end) - head_end - 1);
      }
      auto type = attribute(head, "t");
      std::string v = element_texts(body, "v");
      std::string value;
      if (type == "s") {
        char* end = nullptr;
        auto index = std::strtoul(v.c_str(), &end, 10);
        // A shared string cell holds an index. Anything but a whole number within the list leaves
        // the cell empty; the test for an empty `v` is needed because strtoul then also stops at
        // the terminator and returns 0.
        if (!v.empty() && *end == '\0' && index < shared.size()) value = shared[index];
      } else if (type == "inlineStr") {
        value = element_texts(body, "t");
      } else {
        value = v;
      }
      std::string cell;
      for (char c : value)
        cell += c == '|' ? std::string("\\|") : c == '\n' ? std::string(" ") : std::string(1, c);
      auto column = column_of(attribute(head, "r").value_or("A"));
      // Cells without content may be left out of the XML, so the row grows to the named column: a
      // row with only A and C gets an empty B between them.
      if (cells.size() <= column) cells.resize(column + 1);
      cells[column] = std::move(cell);
    }
    if (!cells.empty()) rows.push_back(std::move(cells));
  }
  std::size_t width = 1;
  for (const auto& r : rows) width = std::max(width, r.size());
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string line = "|";
    for (std::size_t k = 0; k < width; ++k) line += " " + (k < rows[i].size() ? rows[i][k] : "") + " |";
    lines.push_back(std::move(line));
    // The first row serves as the header, since a markdown table needs a rule line directly below
    // one.
    if (i == 0) {
      std::string rule = "|";
      for (std::size_t k = 0; k < width; ++k) rule += " --- |";
      lines.push_back(std::move(rule));
    }
  }
  return joined(lines, "\n");
}

core::Expected<std::string> office_text(std::string_view format, const fs::path& file,
                                        const ConversionLimits& limits) {
  if (format == "docx") {
    HALVON_TRY(xml, zip_entries(file, "word/document.xml", limits));
    return joined(paragraphs(xml, "w:p", "w:t"), "\n\n");
  }
  if (format == "pptx") {
    HALVON_TRY(xml, zip_entries(file, "ppt/slides/slide*.xml", limits));
    std::vector<std::string> slides;
    for (auto slide : split_after(xml, "</p:sld>")) {
      auto lines = paragraphs(slide, "a:p", "a:t");
      if (!lines.empty())
        slides.push_back("## Slide " + std::to_string(slides.size() + 1) + "\n\n" + joined(lines, "\n"));
    }
    return joined(slides, "\n\n");
  }
  std::vector<std::string> shared;
  // Failure is tolerated here: a workbook may have no shared strings, and its other cells can
  // still be read. An item without text is stored as an empty string all the same, because cells
  // refer to items by position and skipping one would shift those after it.
  if (auto strings = zip_entries(file, "xl/sharedStrings.xml", limits))
    for (auto si : split_after(*strings, "</si>"))
      if (si.find("<si") != std::string_view::npos) shared.push_back(element_texts(si, "t"));
  HALVON_TRY(xml, zip_entries(file, "xl/worksheets/sheet*.xml", limits));
  std::vector<std::string> sheets;
  for (auto sheet : split_after(xml, "</worksheet>"))
    if (sheet.find("<sheetData") != std::string_view::npos)
      sheets.push_back("## Sheet " + std::to_string(sheets.size() + 1) + "\n\n" + sheet_table(sheet, shared));
  return joined(sheets, "\n\n");
}

// A private folder for bytes that have no file of their own, removed when done.
struct ScratchFolder {
  // Stays empty until a folder has been made, so the destructor removes nothing before that. The
  // error_code overload keeps removal from throwing out of the destructor.
  fs::path path;
  ~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Use it once per ScratchFolder: a second call would overwrite the path, and the first folder
// would not be removed.
core::Expected<fs::path> scratch_file(ScratchFolder& folder, std::string_view extension,
                                      std::string_view bytes) {
  HALVON_TRY(root, core::private_temp_root());
  std::string name = (root / "halvon-local-text-XXXXXX").string();
  if (!::mkdtemp(name.data())) return core::fail(core::ErrorCode::io, "create work folder failed");
  // Set before the file is written, so the folder is removed even when that write fails.
  folder.path = name;
  fs::path file = folder.path / ("document." + std::string(extension));
  if (auto w = write_private_file(file, bytes); !w) return std::unexpected(w.error());
  return file;
}

bool is_office_xml(std::string_view ext) { return ext == "docx" || ext == "pptx" || ext == "xlsx"; }

}  // namespace

// Has to agree with the branches of local_document_text, where an extension that is neither PDF
// nor office XML goes to the converter.
bool local_text_supported(std::string_view extension) {
  return extension == "pdf" || is_office_xml(extension) || conversion_target_extension(extension).has_value();
}

core::Expected<LocalText> local_document_text(std::string_view extension, std::string_view name,
                                              const std::optional<fs::path>& source_path,
                                              std::string_view bytes, const ConversionLimits& limits) {
  std::string ext(extension);
  auto failed = [&](const core::Error& e) {
    return core::fail(e.code, "read ." + ext + " on this machine failed: " + e.message);
  };
  ScratchFolder scratch;
  fs::path file;
  if (source_path) {
    file = *source_path;
  } else if (extension == "pdf" || is_office_xml(extension)) {
    auto made = scratch_file(scratch, extension, bytes);
    if (!made) return failed(made.error());
    file = *made;
  }
  std::string body, parser;
  if (extension == "pdf") {
    // The final "-" makes pdftotext print to standard output, which is what run_tool returns.
    auto out = run_tool({"pdftotext", "-layout", "-enc", "UTF-8", path_argument(file), "-"}, limits);
    if (!out) return failed(out.error());
    body = std::move(*out);
    parser = "local-pdftotext";
  } else if (is_office_xml(extension)) {
    auto out = office_text(extension, file, limits);
    if (!out) return failed(out.error());
    body = std::move(*out);
    parser = "local-" + ext + "-xml";
  } else {
    auto converted = convert_attachment_for_ocr(extension, name, source_path, bytes, limits);
    if (!converted) return failed(converted.error());
    std::string target = conversion_target_extension(extension).value_or("docx");
    // The converted bytes get the scratch folder to themselves: for these formats no file was made
    // above, as the converter takes the source path and the bytes directly.
    auto made = scratch_file(scratch, target, converted->bytes);
    if (!made) return failed(made.error());
    auto out = office_text(target, *made, limits);
    if (!out) return failed(out.error());
    body = std::move(*out);
    parser = converted->label + "+local-" + target + "-xml";
  }
  return LocalText{"# " + std::string(name) + "\n\n" + std::string(text::trim(text::repaired(body))), parser};
}

}  // namespace attachments
