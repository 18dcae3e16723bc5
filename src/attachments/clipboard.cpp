/*
 * Collects file paths from the X11 clipboard and turns pasted base64 contents into temporary
 * files. For paths, read_clipboard_file_paths asks the selection owner for two targets through
 * read_target and feeds both texts to push_clipboard_file_path, which adds to one shared vector
 * and so drops repeats between them. For contents, materialize_clipboard_files checks the whole
 * list before it touches the disk, sweeps old folders, then decodes and writes file by file under
 * names from clean_clipboard_file_name. The two routes share no state in memory.
 */
#include "attachments/clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "attachments/convert.hpp"
#include "attachments/sources.hpp"
#include "core/private_temp.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;
using json = nlohmann::json;

// The length is tested before a character is added, so a name can pass this by up to three bytes:
// at 179 bytes a four-byte character still goes in and gives 183.
constexpr std::size_t kNameBytes = 180;
// Seven days: 7 * 86,400 seconds.
constexpr long kStaleSeconds = 604'800;
// The wait holds for one target, so reading both from an owner that stays silent takes about two
// seconds.
constexpr int kSelectionWaitMs = 1000;

std::optional<std::string> file_url_path(std::string_view line) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  std::string s(line);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
  std::string scheme = text::ascii_lower(part);
  curl_free(part);
  if (scheme != "file") return std::nullopt;
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    std::string host = text::ascii_lower(part);
    curl_free(part);
    if (!host.empty() && host != "localhost") return std::nullopt;
  }
  if (curl_url_get(u.get(), CURLUPART_PATH, &part, CURLU_URLDECODE) != CURLUE_OK) return std::nullopt;
  std::string path = part;
  curl_free(part);
  if (path.empty()) return std::nullopt;
  return text::repaired(path);
}

// One clipboard target as bytes, asked of the selection owner through our own window.
std::optional<std::string> read_target(Display* d, Window w, Atom clipboard, const char* target_name) {
  Atom target = XInternAtom(d, target_name, False);
  Atom prop = XInternAtom(d, "HALVON_CLIPBOARD", False);
  // The owner answers by storing the data in this property of our window and sending
  // SelectionNotify, so the window must live until the property has been read.
  XConvertSelection(d, clipboard, target, prop, w, CurrentTime);
  XFlush(d);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSelectionWaitMs);
  for (;;) {
    // Events may already sit in Xlib's own queue, where poll on the socket would not see them, so
    // the queue is emptied before the wait below.
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != SelectionNotify || ev.xselection.selection != clipboard) continue;
      // None is the owner's refusal: it does not offer this target.
      if (ev.xselection.property == None) return std::nullopt;
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      // The length counts 32-bit units, so up to 64 MiB is asked for. True deletes the property
      // once it has been read to the end.
      if (XGetWindowProperty(d, w, prop, 0, 16 * 1024 * 1024, True, AnyPropertyType, &type, &format, &count,
                             &after, &data) != Success ||
          !data)
        return std::nullopt;
      // The count is in items of `format` bits. With format 8 it is already the byte length.
      std::string out(reinterpret_cast<char*>(data), count * static_cast<unsigned long>(format / 8));
      XFree(data);
      return out;
    }
    // The time left is worked out again on each round, so unrelated events cannot stretch the wait
    // past the deadline. The result of poll can be ignored because the loop looks at the queue and
    // the clock again.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

// Strips NULs from both ends, so "/tmp/a\0" gives "/tmp/a"; one inside the line stays.
std::string_view trim_nul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

// Covers U+0000 to U+001F, then DEL and the range up to U+009F.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// A line that is blank, cannot be resolved or names nothing on disk is skipped, and the lines
// after it are still read.
void push_clipboard_file_path(std::string_view t, std::vector<std::string>& paths) {
  std::size_t start = 0;
  // The last line sets start to size + 1, which ends the loop. Text ending in a newline gives one
  // more, empty line at start == size, which is skipped below.
  while (start <= t.size()) {
    auto nl = t.find('\n', start);
    auto line = t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? t.size() + 1 : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(trim_nul(line));
    if (line.empty()) continue;
    std::string path;
    if (line.size() > 4 && text::ascii_lower(line.substr(0, 5)) == "file:") {
      auto p = file_url_path(line);
      if (!p) continue;
      path = *p;
    } else {
      path = std::string(line);
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    if (::lstat(path.c_str(), &st) != 0) continue;
    bool seen = false;
    // Paths are compared as plain text against the whole vector, including entries from an earlier
    // call. A file named by both clipboard targets is therefore listed once, at its first
    // position.
    for (const auto& p : paths) seen = seen || p == path;
    if (!seen) paths.push_back(path);
  }
}

std::vector<std::string> read_clipboard_file_paths() {
  std::vector<std::string> paths;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return paths;
  // The window is not mapped; it serves as the place where the owner puts its answers.
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  if (XGetSelectionOwner(d, clipboard) != None) {
    if (auto list = read_target(d, w, clipboard, "text/uri-list")) push_clipboard_file_path(*list, paths);
    if (auto gnome = read_target(d, w, clipboard, "x-special/gnome-copied-files")) {
      // The first line says "copy" or "cut"; the rest are file URLs.
      auto nl = gnome->find('\n');
      if (nl != std::string::npos) push_clipboard_file_path(std::string_view(*gnome).substr(nl + 1), paths);
    }
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return paths;
}

// Keeps the last path component and replaces characters that do not belong in a file name:
// "/tmp/a:b.txt/" gives "a_b.txt". With no usable name the answer is "clipboard-file-" and the
// number.
std::string clean_clipboard_file_name(const std::optional<std::string>& name, std::size_t number) {
  std::string fallback = "clipboard-file-" + std::to_string(number);
  if (!name) return fallback;
  std::string_view n = *name;
  while (n.size() > 1 && n.ends_with('/')) n.remove_suffix(1);
  auto slash = n.rfind('/');
  auto last = slash == std::string_view::npos ? n : n.substr(slash + 1);
  if (last.empty() || last == ".." || last == "/") return fallback;
  auto scalars = text::to_scalars(text::trim(last));
  std::string out;
  // Working by character keeps the length cut from splitting a UTF-8 sequence. A backslash is
  // replaced, not taken as a separator, so "C:\a.txt" becomes "C__a.txt".
  for (char32_t c : scalars) {
    if (out.size() >= kNameBytes) break;
    bool bad = std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos || is_control(c);
    out += text::from_scalars(std::u32string(1, bad ? U'_' : c));
  }
  // Dots and spaces go from both ends: ".bashrc" is stored as "bashrc", and "..." leaves nothing
  // and takes the fallback.
  std::string_view v = out;
  while (!v.empty() && (v.front() == '.' || v.front() == ' ')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '.' || v.back() == ' ')) v.remove_suffix(1);
  std::string clean(text::trim(v));
  if (clean.empty() || clean == "." || clean == "..") return fallback;
  return clean;
}

core::Expected<json> materialize_clipboard_files(const json& files) {
  if (!files.is_array() || files.empty()) return json::array();
  if (files.size() > kMaxClipboardFiles)
    return core::fail(core::ErrorCode::invalid_argument, "too many clipboard files");
  std::uint64_t chars = 0;
  for (const auto& f : files) {
    if (!f.is_object() || !f.contains("dataBase64") || !f["dataBase64"].is_string())
      return core::fail(core::ErrorCode::invalid_argument,
                        "decode clipboard file failed: expected struct ClipboardFilePayload");
    // Four characters carry three bytes, so the limit of 715,827,888 stands for at most
    // 536,870,916 bytes, four more than 512 MiB. It stops oversized input before decoding; the
    // exact byte total is checked again after it.
    chars += f["dataBase64"].get_ref<const std::string&>().size();
    if (chars > kMaxClipboardBase64Chars)
      return core::fail(core::ErrorCode::invalid_argument, "clipboard files are too large");
  }
  auto root = core::private_temp_root();
  if (!root)
    return core::fail(root.error().code, "create clipboard temp dir failed: " + root.error().message);
  auto area = private_subfolder(*root, "halvon-clipboard-files");
  if (!area)
    return core::fail(area.error().code, "create clipboard temp dir failed: " + area.error().message);
  auto now = std::chrono::system_clock::now();
  auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::error_code ec;
  // Folders of finished calls stay on disk because their paths were handed out, so a later call
  // clears them here. lstat leaves links and plain files alone.
  for (const auto& entry : fs::directory_iterator(*area, ec)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::error_code e2;
    // A modification time in the future counts as age 0, so a clock set back does not cause a
    // removal.
    if (std::max<long long>(0, now_s - st.st_mtime) > kStaleSeconds) fs::remove_all(entry.path(), e2);
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  fs::path folder = *area / (std::to_string(::getpid()) + "-" + std::to_string(ns < 0 ? 0 : ns));
  // mkdir fails if the name exists, so a folder is not shared between two calls.
  if (::mkdir(folder.c_str(), 0700) != 0)
    return core::fail(core::ErrorCode::io,
                      "create clipboard temp dir failed: " + std::string(std::strerror(errno)));
  json out = json::array();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    // Decoding inside the loop keeps the decoded bytes of a single file in memory at a time.
    auto bytes = base64_decode_strict(f["dataBase64"].get_ref<const std::string&>());
    if (!bytes)
      return core::fail(core::ErrorCode::invalid_argument,
                        "decode clipboard file failed: " + bytes.error().message);
    total += bytes->size();
    if (total > kMaxClipboardBytes)
      return core::fail(core::ErrorCode::invalid_argument, "clipboard files are too large");
    std::optional<std::string> name;
    if (f.contains("name") && f["name"].is_string()) name = f["name"].get<std::string>();
    char number[32];
    // The counter starts at 1, as in "001-report.pdf". It keeps files of the same name apart, and
    // three digits are enough for the 64 files allowed.
    std::snprintf(number, sizeof number, "%03zu-", i + 1);
    fs::path target = folder / (number + clean_clipboard_file_name(name, i + 1));
    // O_EXCL insists on a new file, and O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      return core::fail(core::ErrorCode::io,
                        "create clipboard temp file failed: " + std::string(std::strerror(errno)));
    std::size_t done = 0;
    // write may take part of the data or be interrupted, so it goes on from `done`. An empty file
    // skips the loop and is still created.
    while (done < bytes->size()) {
      ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved first, because close may change errno.
        int e = errno;
        ::close(fd);
        return core::fail(core::ErrorCode::io,
                          "write clipboard temp file failed: " + std::string(std::strerror(e)));
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (fs::is_regular_file(target, ec)) out.push_back(text::repaired(target.string()));
  }
  return out;
}

}  // namespace attachments
