/*
 * Finds running programs by process name or window class, and starts installed ones from their
 * desktop entries. The three lookups are independent of each other and share only the
 * ASCII-lowercase comparison; the caller decides which to try. The two searches report failure as
 * -1, while launching returns an error text. Started children are handed to the process reaper.
 */
#include "process_lookup.hpp"

#include <dirent.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/glib_error.hpp"
#include "x11/connection.hpp"
#include "x11/windows.hpp"

namespace cua_actions {
namespace {

// Streams until the end instead of asking for the size, because files in /proc report a size of 0.
// A file that cannot be opened gives an empty string.
std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel keeps at most 15 bytes of a process name.
constexpr size_t kCommLimit = 15;

}  // namespace

long find_process_by_name(const std::string& name) {
  std::string want = core::text::ascii_lower(name);
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  long best = -1;
  uid_t me = getuid();
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not entirely a positive number, such as "self".
    if (pid <= 0 || *end != '\0') continue;
    std::string dir = std::string("/proc/") + entry->d_name;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    std::string comm = read_small_file(dir + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    bool match = core::text::ascii_lower(comm) == want;
    // A name of exactly 15 bytes may have been cut: gnome-terminal-server shows up as
    // "gnome-terminal-". The first argument of cmdline, which ends at a NUL byte, then supplies
    // the full program name.
    if (!match && comm.size() == kCommLimit) {
      std::string cmdline = read_small_file(dir + "/cmdline");
      match = core::text::ascii_lower(base_name(cmdline.substr(0, cmdline.find('\0')))) == want;
    }
    // Directory order is not relied on, so the scan goes through all entries and keeps the
    // smallest pid.
    if (match && (best < 0 || pid < best)) best = pid;
  }
  closedir(proc);
  return best;
}

long find_window_pid_by_class(Display* dpy, const std::string& name) {
  std::string want = core::text::ascii_lower(name);
  // An empty string is contained in every class name and would match the first window.
  if (want.empty()) return -1;
  for (Window w : x11::client_windows(dpy)) {
    for (const auto& cls : x11::window_class(dpy, w)) {
      if (core::text::ascii_lower(cls).find(want) == std::string::npos) continue;
      // A matching window without a usable pid does not end the search.
      if (auto pid = x11::window_pid(dpy, w); pid && *pid > 0) return *pid;
    }
  }
  return -1;
}

std::expected<long, LaunchError> launch_desktop_app(const std::string& name) {
  std::string want = core::text::ascii_lower(name);
  g_autoptr(GAppInfo) chosen = nullptr;
  g_autolist(GAppInfo) all = g_app_info_get_all();
  for (GList* it = all; it && !chosen && !want.empty(); it = it->next) {
    auto* info = G_APP_INFO(it->data);
    std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
    // Drops the 8 characters of ".desktop", so "firefox" matches firefox.desktop.
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    const char* display = g_app_info_get_name(info);
    const char* exe = g_app_info_get_executable(info);
    // The first entry matching by id, display name or program wins. It takes its own reference
    // because the list releases its entries on return.
    if (core::text::ascii_lower(id) == want || (display && core::text::ascii_lower(display) == want) ||
        (exe && core::text::ascii_lower(base_name(exe)) == want))
      chosen = G_APP_INFO(g_object_ref(info));
  }
  if (!chosen) return std::unexpected(LaunchError{false, "Unable to find application named '" + name + "'"});

  // Stays 0 unless on_pid runs, which the plain g_app_info_launch path never does.
  long launched_pid = 0;
  g_autoptr(GError) error = nullptr;
  // GLib expands the desktop entry's command line and starts it; the reaper collects it, since
  // nothing runs a GLib main loop for a child watch here.
  auto on_pid = [](GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<long*>(data) = pid;
    (void)core::adopt_child(pid);
  };
  gboolean ok = G_IS_DESKTOP_APP_INFO(chosen)
                    ? g_desktop_app_info_launch_uris_as_manager(
                          G_DESKTOP_APP_INFO(chosen), nullptr, nullptr,
                          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                          nullptr, on_pid, &launched_pid, &error)
                    : g_app_info_launch(chosen, nullptr, nullptr, &error);
  if (!ok) return std::unexpected(LaunchError{false, platform::glib_error(error, "launch failed").message});
  return launched_pid;
}

}  // namespace cua_actions
