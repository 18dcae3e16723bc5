/*
 * Converts office files to docx, pptx or xlsx by running outside programs.
 * convert_attachment_for_ocr looks up the target, makes a work folder, settles the input, tries a
 * matching iWork application and then the soffice candidates, and reads the result into memory.
 * Both runners pass a finished run to limit_failure before they look at its exit status, so a
 * limit is reported as such. infer_conversion_output_path must agree with the name soffice gives
 * its output, since that is where the result is looked for.
 */
#include "attachments/convert.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "attachments/cache.hpp"
#include "attachments/sources.hpp"
#include "core/private_temp.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;

// Unused source slots are empty views, which the lookup has to skip.
struct Target {
  std::string_view target;
  std::string_view sources[16];
};

// Extensions are lower case without the dot and are compared exactly. The xlsx row fills all 16
// slots, so one more entry there needs a larger array in Target.
constexpr Target kTargets[] = {
    {"docx", {"doc", "docm", "dotx", "dotm", "dot", "wps", "wpt", "odt", "ott", "sxw", "stw", "pages"}},
    {"pptx",
     {"ppt", "pptm", "pps", "ppsx", "ppsm", "pot", "potx", "potm", "key", "dps", "dpt", "odp", "otp", "sxi",
      "sti"}},
    {"xlsx",
     {"xls", "xlsm", "xlsb", "xlt", "xltx", "xltm", "et", "ett", "ods", "ots", "sxc", "stc", "dif", "slk",
      "dbf", "numbers"}},
};

// The export line is AppleScript and uses the variables theDoc and outputFile, which run_iwork
// sets up in the lines before it.
struct IWorkApp {
  std::string_view ext;
  std::string_view app;
  std::string_view export_line;
};
// The format exported must be the one kTargets gives for the extension, because the output name is
// built from that table: "key" maps to pptx, hence PowerPoint. Extensions not listed go straight
// to soffice.
constexpr IWorkApp kIWork[] = {
    {"doc", "Pages", "export theDoc to file outputFile as Microsoft Word"},
    {"pages", "Pages", "export theDoc to file outputFile as Microsoft Word"},
    {"xls", "Numbers", "export theDoc to file outputFile as Microsoft Excel"},
    {"numbers", "Numbers", "export theDoc to file outputFile as Microsoft Excel"},
    {"ppt", "Keynote", "export theDoc as Microsoft PowerPoint to file outputFile"},
    {"key", "Keynote", "export theDoc as Microsoft PowerPoint to file outputFile"},
};

// Tried in this order. The bare name is run without an existence check; the full paths are skipped
// when no file is there.
constexpr std::string_view kConverters[] = {"soffice", "/Applications/LibreOffice.app/Contents/MacOS/soffice",
                                            "/opt/homebrew/bin/soffice", "/usr/local/bin/soffice"};

// Paths are placed inside quoted AppleScript strings. Without this a quote in a file name would
// end the string early: a"b is written as a\"b.
std::string applescript_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else
      out.push_back(c);
  }
  return out;
}

// A negative status stands for a run that ended without an exit code.
std::string status_words(int status) {
  return status >= 0 ? "exit status: " + std::to_string(status) : std::string("signal");
}

// With the error code a failed lookup counts as absent instead of throwing.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The two structs use max_output_bytes differently: here it caps the captured text at 64 KiB,
// while the conversion's own max_output_bytes becomes the limit on file size.
core::CaptureLimits capture_limits(const ConversionLimits& limits) {
  return {.time_limit = limits.time_limit,
          .max_output_bytes = 64 * 1024,
          .max_file_bytes = limits.max_output_bytes,
          .max_memory_bytes = limits.max_memory_bytes};
}

// Whether a failed run's error output says an allocation failed. The memory limit does not
// signal: each runtime words its own failure.
bool reports_no_memory(std::string_view err) {
  // Folding the case lets "MemoryError" match "memoryerror".
  std::string folded = text::ascii_lower(err);
  for (std::string_view mark : {"bad_alloc", "out of memory", "cannot allocate memory", "failed to allocate",
                                "memoryerror", "failed to map segment"})
    if (folded.find(mark) != std::string::npos) return true;
  return false;
}

// Shifting by 20 divides by 1,048,576 and drops the rest; the default limit reads "1536 MiB".
std::string mib_text(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Rounds to the nearest tenth and leaves out a zero: 90,000 ms gives 900 tenths and "90 s", 1,250
// ms gives 13 tenths and "1.3 s".
std::string seconds_text(std::chrono::milliseconds d) {
  auto tenths = (d.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// A run that ended without success because of a limit, in words; nullopt otherwise.
std::optional<std::string> limit_failure(std::string_view name, const core::CapturedRun& run,
                                         const ConversionLimits& limits, const fs::path& output) {
  // Checked first, because a run stopped at the time limit may also leave a bad status or a
  // partial file, and the time is the real cause.
  if (run.timed_out) return std::string(name) + " timed out after " + seconds_text(limits.time_limit);
  std::error_code ec;
  auto size = fs::file_size(output, ec);
  // A file that has reached the limit exactly is refused too, since writing stops there and the
  // file may be cut short. This holds even when the exit status is 0.
  if (!ec && size >= limits.max_output_bytes)
    return std::string(name) + " output exceeded " + std::to_string(limits.max_output_bytes) + " bytes";
  // The wording counts only for a run that failed or left no output, so a mere mention of memory
  // in a good run is no failure. A limit of 0 turns the test off.
  if (limits.max_memory_bytes > 0 && (run.exit_status != 0 || !exists_at(output)) &&
      reports_no_memory(run.err))
    return std::string(name) + " ran out of memory (limit " + mib_text(limits.max_memory_bytes) + ")";
  return std::nullopt;
}

// Opens the input in the application, exports it to `output` and closes it unsaved. Success needs
// exit status 0 and the file in place.
core::Expected<void> run_iwork(const IWorkApp& app, std::string_view ext, const fs::path& input,
                               const fs::path& output, const ConversionLimits& limits) {
  std::vector<std::string> argv{"osascript"};
  for (const std::string& line :
       {"set inputFile to POSIX file \"" + applescript_escape(text::repaired(input.string())) + "\"",
        "set outputFile to POSIX file \"" + applescript_escape(text::repaired(output.string())) + "\"",
        "tell application \"" + std::string(app.app) + "\"", std::string("set theDoc to open inputFile"),
        std::string(app.export_line), std::string("close theDoc saving no"), std::string("end tell")}) {
    // The script goes in as one -e argument for each line, in order, so no script file is needed.
    argv.push_back("-e");
    argv.push_back(line);
  }
  auto run = core::run_capture(argv, capture_limits(limits));
  if (!run) return core::fail(run.error().code, "run iWork converter failed: " + run.error().message);
  if (auto limit = limit_failure("iWork converter", *run, limits, output))
    return core::fail(run->timed_out ? core::ErrorCode::timeout : core::ErrorCode::failed, *limit);
  if (run->exit_status != 0) {
    std::string err(text::trim(text::repaired(run->err)));
    if (!err.empty())
      return core::fail(core::ErrorCode::failed,
                        "iWork converter failed for ." + std::string(ext) + ": " + err);
    return core::fail(
        core::ErrorCode::failed,
        "iWork converter failed with status " + status_words(run->exit_status) + " for ." + std::string(ext));
  }
  if (!exists_at(output))
    return core::fail(core::ErrorCode::failed,
                      "iWork converter did not produce output for ." + std::string(ext));
  return {};
}

// soffice takes a folder and a target extension, not an output name, so the result has to be found
// through infer_conversion_output_path.
core::Expected<void> run_office(std::string_view converter, std::string_view target, const fs::path& folder,
                                const fs::path& input, const ConversionLimits& limits) {
  std::vector<std::string> argv{
      std::string(converter), "--headless",        "--nologo", "--norestore",
      "--convert-to",         std::string(target), "--outdir", path_argument(folder),
      path_argument(input)};
  auto run = core::run_capture(argv, capture_limits(limits));
  std::string name(converter);
  if (!run) return core::fail(run.error().code, "failed to launch " + name + ": " + run.error().message);
  if (auto limit = limit_failure(name, *run, limits, infer_conversion_output_path(folder, input, target)))
    return core::fail(run->timed_out ? core::ErrorCode::timeout : core::ErrorCode::failed, *limit);
  if (run->exit_status != 0) {
    std::string err(text::trim(text::repaired(run->err)));
    if (!err.empty()) return core::fail(core::ErrorCode::failed, name + " failed: " + err);
    return core::fail(core::ErrorCode::failed, name + " exited with " + status_words(run->exit_status));
  }
  // Exit status 0 alone is not proof of a conversion, so the file itself is looked for.
  if (!exists_at(infer_conversion_output_path(folder, input, target)))
    return core::fail(core::ErrorCode::io, name + " reported success but output file is missing");
  return {};
}

// Removes the work folder when the conversion is over, whatever its outcome.
struct FolderGuard {
  // Errors of the removal are dropped, so a failed cleanup does not change the conversion's
  // answer. An empty path removes nothing.
  fs::path path;
  ~FolderGuard() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

// The target formats are not sources themselves: "doc" gives "docx", while "docx" gives nullopt.
std::optional<std::string> conversion_target_extension(std::string_view extension) {
  for (const auto& t : kTargets)
    for (auto s : t.sources)
      if (!s.empty() && s == extension) return std::string(t.target);
  return std::nullopt;
}

std::string extension_mime(std::string_view target) {
  if (target == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (target == "pptx") return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  if (target == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  return "application/octet-stream";
}

// Only the last extension is replaced: "report.v2.doc" gives "report.v2.docx". A stem that is
// blank or not valid UTF-8 becomes "converted".
fs::path infer_conversion_output_path(const fs::path& folder, const fs::path& input,
                                      std::string_view target) {
  std::string stem = input.stem().string();
  if (stem.empty() || !text::is_valid(stem) || text::trim(stem).empty()) stem = "converted";
  return folder / (stem + "." + std::string(target));
}

std::string path_argument(const fs::path& p) {
  std::string s = text::repaired(p.string());
  // "-a.doc" becomes "./-a.doc", which names the same file; absolute paths start with "/" and stay
  // as they are.
  if (s.starts_with("-")) return "./" + s;
  return s;
}

core::Expected<fs::path> private_subfolder(const fs::path& root, std::string_view name) {
  fs::path dir = root / std::string(name);
  // A folder left by an earlier call is accepted here, and the checks below decide whether it may
  // be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return core::fail(core::ErrorCode::io, std::strerror(errno));
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the directory test even if it points
  // to a directory.
  if (::lstat(dir.c_str(), &st) != 0) return core::fail(core::ErrorCode::io, std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return core::fail(core::ErrorCode::io, "work folder is not a private directory");
  return dir;
}

// `bytes` is used when there is no source path; otherwise the file at that path is the input.
core::Expected<ConversionResult> convert_attachment_for_ocr(std::string_view extension, std::string_view name,
                                                            const std::optional<fs::path>& source_path,
                                                            std::string_view bytes,
                                                            const ConversionLimits& limits) {
  auto target = conversion_target_extension(extension);
  if (!target)
    return core::fail(core::ErrorCode::not_available,
                      "no conversion target defined for ." + std::string(extension));
  std::string ext(extension);
  auto root = core::private_temp_root();
  if (!root)
    return core::fail(core::ErrorCode::io, "create conversion temp dir failed: " + root.error().message);
  auto area = private_subfolder(*root, "halvon-attachment-convert");
  if (!area)
    return core::fail(core::ErrorCode::io, "create conversion temp dir failed: " + area.error().message);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long ns = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Process id and time make the name, and mkdir refuses one that exists, so conversions do not
  // share a work folder.
  fs::path folder = *area / (std::to_string(::getpid()) + "-" + std::to_string(ns));
  if (::mkdir(folder.c_str(), 0700) != 0)
    return core::fail(core::ErrorCode::io,
                      "create conversion temp dir failed: " + std::string(std::strerror(errno)));
  // Set up after mkdir has succeeded, so a folder this call did not create is not removed. From
  // here on each return cleans up.
  FolderGuard guard{folder};

  fs::path input;
  if (source_path) {
    // The source is read where it lies and stays outside the guarded folder, so the cleanup does
    // not touch it.
    input = *source_path;
  } else {
    // The extension is kept in the name, and the output name follows from it: "attachment.doc"
    // gives "attachment.docx".
    input = folder / ("attachment." + ext);
    if (auto w = write_private_file(input, bytes); !w)
      return core::fail(core::ErrorCode::io, "write conversion source failed: " + w.error().message);
  }
  fs::path output = infer_conversion_output_path(folder, input, *target);
  std::vector<std::string> errors;
  std::string label;
  // An extension occurs at most once in the table, so one attempt ends the loop. A failure is kept
  // for the final message and soffice gets its turn.
  for (const auto& app : kIWork) {
    if (app.ext != ext) continue;
    if (auto r = run_iwork(app, ext, input, output, limits))
      label = "converted-" + ext + "-to-" + *target + "-iwork";
    else
      errors.push_back(r.error().message);
    break;
  }
  // The label doubles as the success mark: it stays empty until a converter has produced the file.
  if (label.empty()) {
    std::string last_error;
    for (auto converter : kConverters) {
      if (converter != "soffice" && !exists_at(converter)) continue;
      if (auto r = run_office(converter, *target, folder, input, limits)) {
        label = "converted-" + ext + "-to-" + *target + "-soffice";
        output = infer_conversion_output_path(folder, input, *target);
        break;
      } else {
        // Later candidates overwrite this, so the final message holds the last soffice error. The
        // bare name is tried in any case, so there is one to report.
        last_error = r.error().message;
        if (r.error().code == core::ErrorCode::timeout) break;  // another would take as long
      }
    }
    if (label.empty()) {
      errors.push_back(last_error);
      std::string joined;
      // For a "doc" where both ways fail, the iWork error comes first, then " | " and the soffice
      // error.
      for (std::size_t i = 0; i < errors.size(); ++i) joined += (i ? " | " : "") + errors[i];
      return core::fail(core::ErrorCode::failed, "convert ." + ext + " before OCR failed: " + joined);
    }
  }
  std::error_code size_ec;
  // Looking at the size first avoids loading an oversized file. If the size cannot be read, the
  // read below reports the problem.
  if (auto size = fs::file_size(output, size_ec); !size_ec && size > limits.max_output_bytes)
    return core::fail(core::ErrorCode::failed, "read converted attachment failed: larger than " +
                                                   std::to_string(limits.max_output_bytes) + " bytes");
  // The content must be in memory before the function returns, because the guard then deletes the
  // output with its folder.
  auto converted = read_whole_file(output);
  if (!converted)
    return core::fail(core::ErrorCode::io, "read converted attachment failed: " + converted.error().message);
  return ConversionResult{safe_attachment_name(std::string(name), *target), extension_mime(*target),
                          std::move(*converted), label};
}

}  // namespace attachments
