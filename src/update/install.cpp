/*
 * Installs an update and restarts into it. The entry points fetch the release metadata, obtain an
 * artifact and hand a dmg to a routine that unpacks it, finds the bundle and picks a writable
 * target. The replacement itself is left to a generated bash script, which waits for this process
 * to go, copies, detaches and reopens the application. If the copy fails, the script leaves a JSON
 * notice that can be read back later. The tools it calls are embedded here as text and must be
 * written out before the image is attached.
 */
#include "update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/app_handle.hpp"
#include "core/atomic_file.hpp"
#include "core/build_flavor.hpp"
#include "core/json_bounded.hpp"
#include "core/private_temp.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"
#include "update/artifacts.hpp"
#include "update/download.hpp"
#include "update/jobs.hpp"
#include "update/log.hpp"
#include "update/progress.hpp"
#include "update/sources.hpp"

#ifndef HALVON_SYSTEM_APPLICATIONS_DIR
#define HALVON_SYSTEM_APPLICATIONS_DIR "/Applications"
#endif

// Moves a checked value into `dst`, or returns its error text.
#define HALVON_TRY_TEXT(dst, expr)               \
  do {                                           \
    auto r_ = (expr);                            \
    if (!r_) return std::unexpected(r_.error()); \
    dst = *r_;                                   \
  } while (0)

namespace update {
namespace fs = std::filesystem;
namespace {

using core::text::trim;

// render_upgrade_script puts this between double quotes in bash without escaping, so it must hold
// no double quote, dollar sign, backtick or backslash.
const char* const kCopyError = "ditto copy failed; target may be read-only or permission denied";

std::string pid_text() { return std::to_string(::getpid()); }

fs::path temp_dir_or_tmp() {
  auto root = core::private_temp_root();
  return root ? *root : fs::path("/tmp");
}

// Creates `path` afresh (an earlier file is removed first) without following a link at its name.
core::Expected<void> write_new_file(const fs::path& path, std::string_view text, mode_t mode) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return core::fail(core::ErrorCode::io, std::strerror(errno));
  if (std::error_code ec = core::write_all(fd, text)) {
    ::close(fd);
    return core::fail(core::ErrorCode::io, std::strerror(ec.value()));
  }
  // close can be the first call to report a failed write, and a truncated script must not be run.
  if (::close(fd) != 0) return core::fail(core::ErrorCode::io, std::strerror(errno));
  return {};
}

// The disk image is a tar archive holding one bundle at its top: attaching extracts it, read
// only, into the mount point; detaching removes the extracted copy.
constexpr std::string_view kHdiutil = R"(#!/bin/bash
# Stand-in for the disk-image tool, with the same verbs and options.
set -euo pipefail
verb=${1:-}
case "$verb" in
  attach)
    image=${2:?image path}
    shift 2
    mount_point=""
    while [ $# -gt 0 ]; do
      case "$1" in
        -mountpoint) mount_point=${2:?mount point}; shift 2 ;;
        *) shift ;;
      esac
    done
    [ -n "$mount_point" ] || { echo "hdiutil: attach needs -mountpoint" >&2; exit 2; }
    if [ -e "$mount_point" ]; then chmod -R u+w -- "$mount_point"; rm -rf -- "$mount_point"; fi
    mkdir -p -- "$mount_point"
    tar -xf "$image" -C "$mount_point" --no-same-owner
    chmod -R a-w -- "$mount_point"
    ;;
  detach)
    mount_point=${2:?mount point}
    [ -e "$mount_point" ] || exit 0
    chmod -R u+w -- "$mount_point"
    rm -rf -- "$mount_point"
    ;;
  *)
    echo "hdiutil: unsupported verb: $verb" >&2
    exit 2
    ;;
esac
)";

// Copies the new bundle beside the target and swaps it in by rename, so the target is either
// the old bundle or the whole new one; on a failure the old one is put back.
constexpr std::string_view kDitto = R"(#!/bin/bash
# Stand-in for the bundle copier: ditto SRC DST.
set -uo pipefail
src=${1:?source}
dst=${2:?destination}
parent=$(dirname -- "$dst")
name=$(basename -- "$dst")
fresh="$parent/.$name.new-$$"
old="$parent/.$name.old-$$"
rm -rf -- "$fresh"
if ! cp -R --preserve=mode,timestamps -- "$src" "$fresh"; then
  rm -rf -- "$fresh"
  exit 1
fi
chmod -R u+w -- "$fresh"
had_old=0
if [ -e "$dst" ] || [ -L "$dst" ]; then
  if ! mv -T -- "$dst" "$old"; then
    rm -rf -- "$fresh"
    exit 1
  fi
  had_old=1
fi
if ! mv -T -- "$fresh" "$dst"; then
  if [ "$had_old" = 1 ]; then mv -T -- "$old" "$dst"; fi
  rm -rf -- "$fresh"
  exit 1
fi
if [ "$had_old" = 1 ]; then rm -rf -- "$old" || true; fi
exit 0
)";

// The program must sit at the fixed path Contents/MacOS/halvon and be executable, or the script
// exits with 1. setsid -f returns at once, and the redirections keep the started program from
// holding the helper's log open.
constexpr std::string_view kOpen = R"(#!/bin/bash
# Stand-in for the application launcher: starts the bundle's program detached, in a session of
# its own, so it outlives this script.
set -euo pipefail
bundle=${1:?bundle}
program="$bundle/Contents/MacOS/halvon"
[ -x "$program" ] || { echo "open: no program in $bundle" >&2; exit 1; }
setsid -f "$program" </dev/null >/dev/null 2>&1
)";

// Refuses invalid UTF-8 instead of repairing it: a repaired path would name a different file.
std::optional<std::string> utf8(const fs::path& p) {
  std::string s = p.string();
  if (!core::text::is_valid(s)) return std::nullopt;
  return s;
}

std::string lower_extension(const fs::path& p) {
  return core::text::lower_extension(p.string()).value_or("");
}

// Prepares everything while the application still runs: unpack the image, pick the bundle, choose
// a target, write the helper script, start it, and only then ask the application to exit. A return
// without error means the helper was started, not that the copy worked; a failed copy shows up
// only in the notice file and the helper's log.
core::Expected<void> install_dmg_and_restart(const fs::path& image, const std::string& expected_version,
                                             core::AppHandle* app) {
  fs::path temp = temp_dir_or_tmp();
  fs::path mount_point = temp / ("halvon-update-" + pid_text());
  fs::path tools = temp / ("halvon-tools-" + pid_text());
  std::error_code ec;
  fs::create_directories(mount_point, ec);
  if (ec) return core::fail(core::ErrorCode::io, "create mount point failed: " + ec.message());
  if (auto w = write_update_tools(tools); !w)
    return core::fail(w.error().code, "write update tools failed: " + w.error().message);

  auto image_text = utf8(image);
  if (!image_text) return core::fail(core::ErrorCode::invalid_argument, "invalid dmg path");
  auto mount_text = utf8(mount_point);
  if (!mount_text) return core::fail(core::ErrorCode::invalid_argument, "invalid mount point");
  core::LaunchOptions attach;
  attach.program = (tools / "hdiutil").string();
  attach.argv = {attach.program, "attach", *image_text, "-nobrowse", "-readonly", "-mountpoint", *mount_text};
  auto child = core::launch(attach);
  if (!child)
    return core::fail(core::ErrorCode::io, "mount dmg failed: " + std::string(std::strerror(child.error())));
  auto exit = child->wait();
  if (!exit.exited || exit.code != 0) return core::fail(core::ErrorCode::io, "mount dmg failed");

  std::optional<fs::path> source;
  fs::directory_iterator it(mount_point, ec);
  if (ec) return core::fail(core::ErrorCode::io, "read mount point failed: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return core::fail(core::ErrorCode::io, "read mount entry failed: " + ec.message());
    if (it->path().extension() == ".app") {
      source = it->path();
      break;
    }
  }
  // On an error increment turns the iterator into the end one, so the loop stops and the error is
  // seen here, not inside it.
  if (ec) return core::fail(core::ErrorCode::io, "read mount entry failed: " + ec.message());
  if (!source) return core::fail(core::ErrorCode::not_found, "no .app found in mounted dmg");

  auto current = find_current_app_bundle();
  if (!current)
    return core::fail(core::ErrorCode::io,
                      "current process is not running from a .app bundle; cannot perform real upgrade");
  if (!source->has_filename())
    return core::fail(core::ErrorCode::not_found, "failed to resolve source app bundle name");
  std::string app_name = core::text::repaired(source->filename().string());

  std::vector<fs::path> targets;
  // macOS can run a quarantined application from a temporary read-only copy under
  // AppTranslocation, which is no place to install to. The names must match as well; if they
  // differ, the new bundle goes to an Applications folder instead of over the current one.
  if (core::text::repaired(current->string()).find("/AppTranslocation/") == std::string::npos &&
      path_file_name_eq(*current, app_name)) {
    targets.push_back(*current);
  }
  targets.push_back(system_applications_dir() / app_name);
  if (const char* home = std::getenv("HOME"); home && core::text::is_valid(home)) {
    targets.push_back(fs::path(home) / "Applications" / app_name);
  }
  std::optional<fs::path> target;
  for (const auto& t : targets) {
    // Candidates are tried in order, and the probe creates a missing parent folder, so
    // ~/Applications can come into being here.
    if (ensure_writable_parent(t)) {
      target = t;
      break;
    }
  }
  if (!target) {
    return core::fail(core::ErrorCode::not_found,
                      "no writable install target found for " + app_name +
                          "; please move app to ~/Applications or /Applications with write permission");
  }

  fs::path script = temp / ("halvon-upgrade-" + pid_text() + ".sh");
  fs::path log = temp / ("halvon-upgrade-" + pid_text() + ".log");
  fs::path notice = update_failure_status_path_current();
  log_update_info("install_dmg_and_restart mount=" + mount_point.string() +
                  " source_app=" + source->string() + " current_app=" + current->string() +
                  " target_app=" + target->string() + " helper_script=" + script.string() +
                  " helper_log=" + log.string() + " failure_status=" + notice.string());

  ScriptValues v;
  v.pid = ::getpid();
  auto need = [](const fs::path& p, const char* error) -> core::Expected<std::string> {
    auto s = utf8(p);
    if (!s) return core::fail(core::ErrorCode::io, error);
    return *s;
  };
  HALVON_TRY_TEXT(v.src_app, need(*source, "invalid source app path"));
  HALVON_TRY_TEXT(v.dst_app, need(*target, "invalid target app path"));
  HALVON_TRY_TEXT(v.mount_point, need(mount_point, "invalid mount point path"));
  HALVON_TRY_TEXT(v.log_file, need(log, "invalid log path"));
  HALVON_TRY_TEXT(v.fail_status, need(notice, "invalid failure status path"));
  HALVON_TRY_TEXT(v.dmg_path, need(image, "invalid dmg path"));
  v.current_version = std::string(core::build::app_version());
  v.expected_version = expected_version;
  HALVON_TRY_TEXT(v.current_app, need(*current, "invalid current app path"));
  HALVON_TRY_TEXT(v.tools_dir, need(tools, "invalid tools path"));
  // Without a private folder of our own there is nothing the helper may safely remove.
  if (auto root = core::private_temp_root(); root && *root == temp)
    HALVON_TRY_TEXT(v.temp_root, need(temp, "invalid temporary folder path"));

  if (auto w = write_new_file(script, render_upgrade_script(v), 0755); !w) {
    return core::fail(w.error().code, "write upgrade script failed: " + w.error().message);
  }
  // The umask can strip bits from the mode given to open, so the mode is set again explicitly.
  if (::chmod(script.c_str(), 0755) != 0)
    return core::fail(core::ErrorCode::io,
                      "chmod upgrade script failed: " + std::string(std::strerror(errno)));
  auto script_text = utf8(script);
  if (!script_text) return core::fail(core::ErrorCode::invalid_argument, "invalid script path");
  core::LaunchOptions helper;
  helper.program = "/bin/bash";
  helper.argv = {"/bin/bash", *script_text};
  helper.in = core::Stdio::Null;
  auto started = core::launch(helper);
  if (!started)
    return core::fail(core::ErrorCode::failed,
                      "launch upgrade helper failed: " + std::string(std::strerror(started.error())));
  // Last step, because the helper polls for this PID to vanish before it copies. Without an app
  // handle nothing here ends the process.
  if (app) app->request_exit(0);
  return {};
}

}  // namespace

fs::path system_applications_dir() { return HALVON_SYSTEM_APPLICATIONS_DIR; }

// Single quotes stop bash from expanding anything inside them. A quote in the value closes the
// string, adds a double-quoted quote and reopens it: it's becomes 'it'"'"'s', and an empty value
// becomes ''.
std::string shell_escape(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// Builds the helper's text. The strings from v enter through shell_escape, as assignments at the
// top or as tool paths, and later lines use the quoted variables, so a path with spaces or quotes
// stays one word. Of v, only the PID, a number, goes in bare.
std::string render_upgrade_script(const ScriptValues& v) {
  const std::string hdiutil = shell_escape(v.tools_dir + "/hdiutil");
  const std::string ditto = shell_escape(v.tools_dir + "/ditto");
  const std::string open = shell_escape(v.tools_dir + "/open");
  // The script polls the PID once a second, at most 120 times, then copies. The image is detached
  // whether or not the copy worked, so COPY_ERR carries the outcome past that step. With an error
  // it writes the notice and exits with 1; otherwise it opens the new bundle and cleans up. Steps
  // ending in || true may fail without set -e ending the script.
  std::ostringstream s;
  // In json_escape the backslash is replaced first; done later, it would double the backslashes
  // added for quotes and line breaks. tr then drops the remaining control characters, and LC_ALL=C
  // makes it work on bytes. The notice is removed and recreated under set -C, so the redirection
  // refuses a file that reappears. createdAtMs is seconds with 000 appended: 1700000000 becomes
  // 1700000000000.
  s << "#!/bin/bash\n"
    << "set -euo pipefail\n"
    << "APP_PID=" << v.pid << "\n"
    << "SRC_APP=" << shell_escape(v.src_app) << "\n"
    << "DST_APP=" << shell_escape(v.dst_app) << "\n"
    << "MOUNT_POINT=" << shell_escape(v.mount_point) << "\n"
    << "LOG_FILE=" << shell_escape(v.log_file) << "\n"
    << "FAIL_STATUS=" << shell_escape(v.fail_status) << "\n"
    << "DMG_PATH=" << shell_escape(v.dmg_path) << "\n"
    << "CURRENT_VERSION=" << shell_escape(v.current_version) << "\n"
    << "EXPECTED_VERSION=" << shell_escape(v.expected_version) << "\n"
    << "CURRENT_APP=" << shell_escape(v.current_app) << "\n"
    << "TOOLS_DIR=" << shell_escape(v.tools_dir) << "\n"
    << "TEMP_ROOT=" << shell_escape(v.temp_root) << "\n"
    << "{\n"
    << "  for i in $(seq 1 120); do\n"
    << "    if ! kill -0 \"$APP_PID\" >/dev/null 2>&1; then\n"
    << "      break\n"
    << "    fi\n"
    << "    sleep 1\n"
    << "  done\n"
    << "\n"
    << "  COPY_ERR=\"\"\n"
    << "  if ! " << ditto << " \"$SRC_APP\" \"$DST_APP\"; then\n"
    << "    COPY_ERR=\"" << kCopyError << "\"\n"
    << "  fi\n"
    << "  " << hdiutil << " detach \"$MOUNT_POINT\" -quiet || true\n"
    << "\n"
    << "  if [ -n \"$COPY_ERR\" ]; then\n"
    << "    /bin/mkdir -p \"$(/usr/bin/dirname \"$FAIL_STATUS\")\" || true\n"
    << "    json_escape() {\n"
    << "      local s=\"$1\"\n"
    << "      s=\"${s//\\\\/\\\\\\\\}\"\n"
    << "      s=\"${s//\\\"/\\\\\\\"}\"\n"
    << "      s=\"${s//$'\\n'/\\\\n}\"\n"
    << "      s=\"${s//$'\\r'/\\\\r}\"\n"
    << "      s=\"${s//$'\\t'/\\\\t}\"\n"
    << "      printf '%s' \"$s\" | LC_ALL=C tr -d '\\000-\\010\\013\\014\\016-\\037'\n"
    << "    }\n"
    << "    /bin/rm -f \"$FAIL_STATUS\" || true\n"
    << "    ( set -C; /usr/bin/printf "
       "'{\"message\":\"%s\",\"currentVersion\":\"%s\",\"expectedVersion\":\"%s\",\"installerPath\":\"%s\","
       "\"logPath\":\"%s\",\"targetApp\":\"%s\",\"createdAtMs\":%s}\\n' "
       "\"$(json_escape \"$COPY_ERR\")\" \"$(json_escape \"$CURRENT_VERSION\")\" "
       "\"$(json_escape \"$EXPECTED_VERSION\")\" \"$(json_escape \"$DMG_PATH\")\" \"$(json_escape "
       "\"$LOG_FILE\")\" "
       "\"$(json_escape \"$DST_APP\")\" \"$(/bin/date +%s)000\" > \"$FAIL_STATUS\" ) || true\n"
    << "    exit 1\n"
    << "  fi\n"
    << "\n"
    << "  " << open << " \"$DST_APP\" || true\n"
    << "  if [ \"$CURRENT_APP\" != \"$DST_APP\" ]; then\n"
    << "    case \"$CURRENT_APP\" in\n"
    << "      */Halvon-Brightlift.app|*/HalvoN-Brightlift.app)\n"
    << "        /bin/rm -rf \"$CURRENT_APP\" || true\n"
    << "        ;;\n"
    << "    esac\n"
    << "  fi\n"
    << "  /bin/rm -rf \"$TOOLS_DIR\" || true\n"
    << "  if [ -n \"$TEMP_ROOT\" ]; then\n"
    << "    case \"$DMG_PATH\" in\n"
    << "      \"$TEMP_ROOT\"/*) /bin/rm -f \"$DMG_PATH\" || true ;;\n"
    << "    esac\n"
    << "  fi\n"
    << "  exit 0\n"
    << "} >> \"$LOG_FILE\" 2>&1\n";
  // The script's -n test on TEMP_ROOT matters: with an empty value the pattern would be a slash
  // and a wildcard, match an absolute DMG_PATH and delete an image outside the private folder. The
  // previous bundle is removed only if its path differs from the target and it carries one of two
  // fixed names. The braces make bash read the whole group before running it and send its output
  // to the log.
  return s.str();
}

core::Expected<void> write_update_tools(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  // mkdir fails if the name still exists, so the scripts land only in a folder made here, closed
  // to other users.
  if (::mkdir(dir.c_str(), 0700) != 0) return core::fail(core::ErrorCode::io, std::strerror(errno));
  // These names must stay as they are, since the attach step and the rendered script build their
  // commands from them.
  for (auto [name, text] :
       {std::pair{"hdiutil", kHdiutil}, std::pair{"ditto", kDitto}, std::pair{"open", kOpen}}) {
    if (auto w = write_new_file(dir / name, text, 0700); !w) return w;
  }
  return {};
}

// Creating a file is the test, because permission bits do not reveal a read-only file system. The
// probe runs on each call, so writer and reader agree on the path as long as the folder's state
// stays the same.
fs::path update_failure_status_path_current() {
  if (auto home = logging::app_home_dir()) {
    std::error_code ec;
    fs::create_directories(*home, ec);
    fs::path probe = *home / ("~halvon_perm_test_" + pid_text() + ".tmp");
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return *home / "update-failure.json";
    }
  }
  return temp_dir_or_tmp() / "halvon-update-failure.json";
}

// Deletes the file before parsing it, so text that is not valid JSON yields null and is not met
// again on the next call. A missing file, a failed read or invalid UTF-8 also gives null, the
// latter two leaving the file in place.
nlohmann::ordered_json consume_update_failure_notice() {
  fs::path path = update_failure_status_path_current();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::string text;
  char buf[4096];
  ssize_t r;
  while ((r = ::read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<std::size_t>(r));
    if (text.size() > 1024 * 1024) break;  // a notice is one short line
  }
  ::close(fd);
  if (r < 0 || !core::text::is_valid(text)) return nullptr;
  ::unlink(path.c_str());
  // Nesting is bounded like any outside JSON: a file nested deeper is no notice and answers null.
  auto parsed = core::parse_json_bounded(text);
  if (!parsed) return nullptr;
  // The answer keeps the notice's own key order. Keeping order costs a search per key, so a file
  // far larger than any notice keeps the sorted reading instead.
  constexpr std::size_t kOrderedNoticeBytes = 64 * 1024;
  // parsed has already lost the original key order, hence the second parse. It has no error
  // handling of its own and relies on the bounded parse having accepted the same text.
  if (text.size() <= kOrderedNoticeBytes) return nlohmann::ordered_json::parse(text);
  return *parsed;  // a different JSON type: converting copies either way
}

// Walks up from the executable to the nearest .app folder:
// /Applications/X.app/Contents/MacOS/halvon gives /Applications/X.app.
std::optional<fs::path> find_current_app_bundle() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  for (fs::path p = exe;; p = p.parent_path()) {
    std::string ext = p.extension().string();
    if (core::text::is_valid(ext) && ext == ".app") return p;
    // The root is its own parent, so without this test the loop would not end outside a bundle.
    if (p == p.parent_path() || p.empty()) return std::nullopt;
  }
}

bool path_file_name_eq(const fs::path& path, std::string_view name) {
  if (!path.has_filename()) return false;
  std::string f = path.filename().string();
  return core::text::is_valid(f) && f == name;
}

// Finds out by doing: creates the parent if needed, then a probe file in it, which is removed
// again. The target itself is not looked at, since the ditto script renames within the parent and
// so needs write access there.
bool ensure_writable_parent(const fs::path& target) {
  fs::path parent = target.parent_path();
  if (parent.empty()) return false;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return false;
  fs::path probe = parent / ("~halvon_perm_test_" + pid_text() + ".tmp");
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Tries the path given by the UI first; a failure there is logged and the metadata's own artifact
// is used instead, so a stale path does not stop the update. Whichever way the artifact was
// obtained, its extension then decides, and only dmg goes on to install.
core::Expected<void> install_update_and_restart_impl(core::AppHandle* app, const std::string& artifact_path) {
  auto fetched = fetch_update_metadata();
  if (!fetched) return std::unexpected(fetched.error());
  const auto& [meta, address] = *fetched;
  std::string expected_version = pick_release_version(meta).value_or("");
  log_update_info("install_update_and_restart start metadata_url=" + address +
                  " artifact_path_from_ui=" + artifact_path + " expected_version=" + expected_version);

  // The release's digests; no installer is opened without one of them matching.
  ExpectedArtifact release_digests;
  if (!meta.artifacts.empty()) {
    const auto& a = meta.artifacts.front();
    // A blank digest counts as absent, since no file could match it.
    if (a.md5 && !trim(*a.md5).empty()) release_digests.md5 = std::string(trim(*a.md5));
    if (a.sha256 && !trim(*a.sha256).empty()) release_digests.sha256 = std::string(trim(*a.sha256));
  }

  std::optional<std::string> artifact;
  std::string given(trim(artifact_path));
  if (!given.empty()) {
    auto r = resolve_or_download_artifact(address, given, release_digests);
    if (r) {
      artifact = *r;
    } else {
      log_update_error(
          "install_update_and_restart provided artifact failed, fallback to latest metadata: candidate=" +
          given + " err=" + r.error().message);
    }
  }
  if (!artifact) {
    auto again = fetch_update_metadata();
    if (!again) return std::unexpected(again.error());
    const auto& [latest, latest_address] = *again;
    if (latest.artifacts.empty())
      return core::fail(core::ErrorCode::not_found, "update metadata has no artifact path");
    const auto& a = latest.artifacts.front();
    ExpectedArtifact expected;
    if (a.sha256 && !trim(*a.sha256).empty()) expected.sha256 = std::string(trim(*a.sha256));
    if (a.md5 && !trim(*a.md5).empty()) expected.md5 = std::string(trim(*a.md5));
    expected.size = a.size;
    // The size does not count here: many different files share one length.
    if (!expected.sha256 && !expected.md5) {
      // Installing means running what was downloaded: never without a digest to prove it.
      std::string text = "update metadata has no sha256 or md5 for the artifact; refusing to install it";
      log_update_error("install_update_and_restart " + text);
      return core::fail(core::ErrorCode::io, text);
    }
    auto r = resolve_or_download_artifact_refs(latest_address, artifact_download_refs(latest, a), expected);
    if (!r) return std::unexpected(r.error());
    artifact = *r;
  }
  std::string ext = lower_extension(*artifact);
  log_update_info("install_update_and_restart resolved artifact=" + *artifact + " ext=" + ext);
  if (ext == "dmg") {
    set_update_download_progress("installing", 0, std::nullopt, 0);
    struct stat st {};
    if (::stat(artifact->c_str(), &st) != 0)
      return core::fail(core::ErrorCode::not_found, "installer does not exist: " + *artifact);
  } else if (ext == "exe") {
    set_update_download_progress("installing", 0, std::nullopt, 0);
    return core::fail(core::ErrorCode::not_available,
                      "exe installer upgrade is only implemented for Windows in current build");
  } else {
    std::string text = "unsupported artifact format: " + *artifact + " (supported: .dmg/.exe)";
    log_update_error(text);
    return core::fail(core::ErrorCode::io, text);
  }
  return install_dmg_and_restart(*artifact, expected_version, app);
}

// Runs on the caller's thread and returns the outcome; progress is first reset to idle so no state
// from an earlier run remains.
core::Expected<void> install_update_and_restart(core::AppHandle* app, const std::string& artifact_path) {
  set_update_download_progress("idle", 0, std::nullopt, 0);
  return install_update_and_restart_impl(app, artifact_path);
}

bool install_update_and_restart_async(core::AppHandle* app, const std::string& artifact_path) {
  // Asked before progress is touched, so a refused call does not overwrite the running job's state
  // with queued.
  if (update_job_busy()) return false;
  set_update_download_progress("queued", 0, std::nullopt, 0);
  // artifact_path is copied because the job can outlive this call; app is a bare pointer and must
  // stay valid until the job ends. The job calls the impl directly, as the synchronous wrapper
  // would reset progress to idle.
  bool started = start_update_job([app, artifact_path](const std::stop_token&) {
    auto r = install_update_and_restart_impl(app, artifact_path);
    // No caller is left to receive the error, so it surfaces through the log and the progress
    // state.
    if (!r) {
      log_update_error("install_update_and_restart async failed: " + r.error().message);
      set_update_download_progress("error", 0, std::nullopt, 0);
    }
  });
  // Replaces the queued state set above, which would otherwise stay with no job to move it on.
  if (!started) {
    log_update_error(
        "install_update_and_restart async failed: start worker thread failed: no thread could be started");
    set_update_download_progress("error", 0, std::nullopt, 0);
    return false;
  }
  return true;
}

}  // namespace update
