/*
 * Shows a native file or folder dialog and returns the choice as JSON, with null when nothing was
 * chosen. Each pick function sets the application language, then tries the native-picker helper,
 * and runs an AppleScript through osascript only if the helper is missing or fails. A cancelled
 * dialog is a result and not a failure, so it must not open the second dialog.
 */
#include "attachments/pickers.hpp"

#include <unistd.h>

#include <mutex>

#include "core/process.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/native_language.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;
using json = nlohmann::json;

// Guards g_dir_override, which one thread may set while another looks for the helper.
std::mutex g_dir_mutex;
std::optional<fs::path> g_dir_override;

// Without an override the helper is expected beside the running executable, found through Linux's
// /proc/self/exe; if that link cannot be read there is no helper.
std::optional<fs::path> helper_path() {
  {
    std::lock_guard lock(g_dir_mutex);
    if (g_dir_override) return *g_dir_override / "native-picker";
  }
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path() / "native-picker";
}

// The helper's trimmed output (none when empty), or nothing at all on any failure.
std::optional<std::optional<std::string>> run_bundled_native_picker(std::string_view mode,
                                                                    std::string_view language,
                                                                    bool multiple) {
  // The two levels of optional carry different answers: an empty outer one sends the caller on to
  // the script, while an empty inner one means the helper ran well and nothing was picked.
  auto helper = helper_path();
  std::error_code ec;
  if (!helper || !fs::is_regular_file(*helper, ec)) return std::nullopt;
  // The helper takes three arguments: the mode, the language and "1" or "0" for multiple choice,
  // which can be "1" only in "files" mode.
  auto run = core::run_capture({helper->string(), std::string(mode), std::string(text::trim(language)),
                                multiple && mode == "files" ? "1" : "0"});
  if (!run || run->exit_status != 0) return std::nullopt;
  std::string out(text::trim(text::repaired(run->out)));
  if (out.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(out);
}

core::Expected<std::optional<std::string>> run_macos_picker_script(std::string_view language,
                                                                   const std::vector<std::string>& lines) {
  auto lang = text::trim(language);
  // Only the two-letter code counts, in either case: " ZH " selects Chinese, while "zh-CN" and
  // everything else select English.
  bool zh = lang.size() == 2 && text::ascii_lower(lang) == "zh";
  // env reads arguments containing "=" as variables up to the first one without it, so the
  // settings must stand before osascript.
  std::vector<std::string> argv{"env",
                                zh ? "AppleLanguages=(zh-Hans,zh)" : "AppleLanguages=(en)",
                                zh ? "AppleLocale=zh_CN" : "AppleLocale=en_US",
                                zh ? "LANG=zh_CN.UTF-8" : "LANG=en_US.UTF-8",
                                zh ? "LC_ALL=zh_CN.UTF-8" : "LC_ALL=en_US.UTF-8",
                                "osascript"};
  // osascript joins the text of successive -e options into one script, a line for each.
  for (const auto& l : lines) {
    argv.push_back("-e");
    argv.push_back(l);
  }
  auto run = core::run_capture(argv);
  if (!run) return core::fail(run.error().code, "failed to launch macOS picker: " + run.error().message);
  // env reports a missing program with status 127 before anything runs.
  if (run->exit_status == 127 && run->out.empty())
    return core::fail(core::ErrorCode::failed,
                      "failed to launch macOS picker: " + std::string(text::trim(run->err)));
  if (run->exit_status == 0) {
    std::string out(text::trim(text::repaired(run->out)));
    if (out.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(out);
  }
  std::string err(text::trim(text::repaired(run->err)));
  // AppleScript reports a cancelled dialog as error -128 with a failing exit status, so it is
  // turned back into an empty choice before other errors are reported.
  if (err.find("-128") != std::string::npos ||
      text::ascii_lower(err).find("user canceled") != std::string::npos)
    return std::optional<std::string>{};
  if (err.empty()) return core::fail(core::ErrorCode::failed, "macOS picker failed with unknown error");
  return core::fail(core::ErrorCode::failed, "macOS picker failed: " + err);
}

// Splits the output into a JSON array, dropping blank lines: "/a", an empty line and "/b" give two
// entries. No output, or only blank lines, gives null and not an empty array.
json lines_or_null(const std::optional<std::string>& out) {
  if (!out) return nullptr;
  json list = json::array();
  std::size_t start = 0;
  // start may equal the size when the text ends in a line feed; the last piece is then empty and
  // the loop ends at the break.
  while (start <= out->size()) {
    auto nl = out->find('\n', start);
    auto line = text::trim(
        std::string_view(*out).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty()) list.push_back(std::string(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return list.empty() ? json(nullptr) : list;
}

}  // namespace

// Passing nothing restores the lookup beside the executable.
void set_picker_helper_dir_for_tests(std::optional<fs::path> dir) {
  std::lock_guard lock(g_dir_mutex);
  g_dir_override = std::move(dir);
}

core::Expected<json> pick_native_files(std::string_view language, bool multiple) {
  (void)platform::set_native_app_language(language);
  // The test is on the outer optional, so a cancelled helper dialog returns null here and the
  // script does not run.
  if (auto out = run_bundled_native_picker("files", language, multiple)) return lines_or_null(*out);
  // The script for several files sets the delimiter to a line feed because AppleScript otherwise
  // joins the items with nothing between them, and lines_or_null could not separate the paths.
  std::vector<std::string> script =
      multiple
          ? std::vector<std::string>{"set chosenItems to choose file with multiple selections allowed true",
                                     "set outputItems to {}",
                                     "repeat with chosenItem in chosenItems",
                                     "set end of outputItems to POSIX path of chosenItem",
                                     "end repeat",
                                     "set AppleScript's text item delimiters to linefeed",
                                     "return outputItems as text"}
          : std::vector<std::string>{"set chosenItem to choose file", "return POSIX path of chosenItem"};
  auto out = run_macos_picker_script(language, script);
  if (!out) return std::unexpected(out.error());
  return lines_or_null(*out);
}

core::Expected<json> pick_native_directory(std::string_view language) {
  (void)platform::set_native_app_language(language);
  // A folder is returned as a single JSON string, not as an array, and its text is not split into
  // lines.
  if (auto out = run_bundled_native_picker("directory", language, false))
    return *out ? json(**out) : json(nullptr);
  auto out = run_macos_picker_script(
      language, {"set chosenFolder to choose folder", "return POSIX path of chosenFolder"});
  if (!out) return std::unexpected(out.error());
  return *out ? json(**out) : json(nullptr);
}

}  // namespace attachments
