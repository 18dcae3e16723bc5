/*
 * Lists the applications that can open a path and carries out the choice through GIO, the file
 * manager's D-Bus interface or the gio tool. An option id from list_open_with_options comes back
 * to open_path_with, which builds the list again and accepts only an id still in it. From there a
 * desktop entry is launched, or reveal_path shows the file in its folder. open_external_path
 * serves the "default" choice and uses reveal_path as its fallback for Office documents.
 */
#include "attachments/open_with.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>

#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/glib_error.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;
using core::Json;

constexpr std::string_view kDesktopPrefix = "gio:desktop:";
constexpr std::string_view kOfficeExtensions[] = {"doc", "docx", "ppt", "pptx", "xls", "xlsx"};

// A leading dot does not start an extension, so ".docx" has none, while "a/b.DOCX" gives "docx". A
// name that is not valid text gives none either.
std::string lower_ext(std::string_view path) {
  auto name = fs::path(std::string(path)).filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || !text::is_valid(name)) return "";
  return text::ascii_lower(name.substr(dot + 1));
}

// A path for a tool's argument list that can never read as an option.
std::string as_argument(std::string_view p) {
  std::string s(p);
  // "-n.txt" becomes "./-n.txt", the same file seen from the working directory; other targets pass
  // unchanged.
  return s.starts_with("-") ? "./" + s : s;
}

// The first entry wins, so callers add the preferred one first. An id may appear once, and two
// applications may not share a label, compared without case; an entry of another kind may repeat
// an application's label.
void push_option(Json& list, Json option) {
  std::string id = option["id"];
  if (text::trim(id).empty()) return;
  for (const auto& o : list) {
    if (o["id"] == option["id"]) return;
    if (o["kind"] == "application" && option["kind"] == "application" &&
        text::ascii_lower(o["label"].get<std::string>()) ==
            text::ascii_lower(option["label"].get<std::string>()))
      return;
  }
  list.push_back(std::move(option));
}

Json option(std::string id, std::string label, std::string kind, bool is_default) {
  return Json{{"id", std::move(id)},
              {"label", std::move(label)},
              {"kind", std::move(kind)},
              {"isDefault", is_default}};
}

// Waits for the tool to exit. A failure carries its error output, else its standard output, else
// just the exit status.
core::Expected<void> run_gio_open(std::string_view target) {
  auto run = core::run_capture({"gio", "open", as_argument(target)});
  if (!run) return core::fail(std::move(run.error()));
  if (run->exit_status == 0) return {};
  std::string err(text::trim(run->err));
  if (!err.empty()) return core::fail(core::ErrorCode::failed, err);
  std::string out(text::trim(run->out));
  if (!out.empty()) return core::fail(core::ErrorCode::failed, out);
  return core::fail(core::ErrorCode::failed, "open exited with status " + std::to_string(run->exit_status));
}

core::Expected<void> launch_desktop_app(std::string_view desktop_id, std::string_view path) {
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new(std::string(desktop_id).c_str());
  if (!info) return core::fail(core::ErrorCode::not_found, "open-with option is no longer available");
  g_autoptr(GFile) file = g_file_new_for_path(std::string(path).c_str());
  g_autofree char* uri = g_file_get_uri(file);
  // A one-node list on the stack that borrows uri, so it must not be freed as a GList.
  GList uris{uri, nullptr, nullptr};
  g_autoptr(GError) error = nullptr;
  // GLib expands the entry's command line; our reaper collects the child.
  auto on_pid = [](GDesktopAppInfo*, GPid pid, gpointer) { (void)core::adopt_child(pid); };
  // G_SPAWN_DO_NOT_REAP_CHILD leaves waiting for the child to this program, so on_pid must hand
  // the pid over or the finished child would stay a zombie.
  if (!g_desktop_app_info_launch_uris_as_manager(
          info, &uris, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
          nullptr, nullptr, on_pid, nullptr, &error))
    return core::fail(platform::glib_error(error, "launch failed"));
  return {};
}

}  // namespace

Json list_open_with_options(std::string_view path) {
  Json list = Json::array();
  std::string p(path);
  g_autoptr(GFile) file = g_file_new_for_path(p.c_str());
  g_autoptr(GFileInfo) info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_autofree char* guessed = nullptr;
  // type borrows its text from info or from guessed, so both have to live as long as it is used.
  // When the file cannot be queried, the type is guessed from the name alone.
  const char* type = info ? g_file_info_get_content_type(info) : nullptr;
  if (!type) {
    guessed = g_content_type_guess(p.c_str(), nullptr, 0, nullptr);
    type = guessed;
  }
  if (type) {
    g_autoptr(GAppInfo) def = g_app_info_get_default_for_type(type, FALSE);
    std::string default_id = def && g_app_info_get_id(def) ? g_app_info_get_id(def) : "";
    GList* apps = g_app_info_get_all_for_type(type);
    if (def) {
      // The default first, as the system would choose it.
      push_option(list, option(std::string(kDesktopPrefix) + default_id, g_app_info_get_display_name(def),
                               "application", true));
    }
    // The default usually turns up here again; push_option drops the copy because its id is
    // already listed.
    for (GList* it = apps; it; it = it->next) {
      auto* app = G_APP_INFO(it->data);
      const char* id = g_app_info_get_id(app);
      if (!id) continue;
      push_option(list,
                  option(std::string(kDesktopPrefix) + id, text::repaired(g_app_info_get_display_name(app)),
                         "application", id == default_id));
    }
    // The list and its references are owned here. The ids are borrowed from the applications, so
    // they are copied into the options before this release.
    g_list_free_full(apps, g_object_unref);
  }
  // Added even when no type or application was found, so the list is not empty.
  push_option(list, option("reveal", "Open in folder", "folder", false));
  return list;
}

core::Expected<void> reveal_path(std::string_view path) {
  std::string p(path);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    g_autoptr(GFile) file = g_file_new_for_path(p.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    const char* uris[] = {uri, nullptr};
    // With auto-start off, the call fails if no file manager owns the name, and it waits at most 3
    // seconds. Any failure gives a null reply and leads to the folder fallback. The "^as" format
    // reads the addresses up to the null that ends the array.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000,
        nullptr, nullptr);
    if (reply) return {};
  }
  // A bare file name has an empty parent, which stands for the working directory. This fallback
  // opens the folder without naming the file.
  auto parent = fs::path(p).parent_path();
  return run_gio_open(parent.empty() ? std::string(".") : parent.string());
}

core::Expected<void> open_path_with(std::string_view path, std::string_view option_id) {
  // "default" is not an id in the list, so it has to be handled before the lookup.
  if (option_id == "default") return open_external_path(path);
  auto options = list_open_with_options(path);
  const Json* chosen = nullptr;
  for (const auto& o : options)
    if (o["id"] == option_id) chosen = &o;
  if (!chosen) return core::fail(core::ErrorCode::not_found, "open-with option is no longer available");
  if ((*chosen)["kind"] == "folder" || option_id == "reveal") return reveal_path(path);
  // Cutting off the 12-character prefix leaves the desktop id that GIO looks up.
  if (option_id.starts_with(kDesktopPrefix))
    return launch_desktop_app(option_id.substr(kDesktopPrefix.size()), path);
  return core::fail(core::ErrorCode::invalid_argument, "unsupported open-with option");
}

core::Expected<void> open_external_path(std::string_view target) {
  std::string ext = lower_ext(target);
  std::error_code ec;
  bool office = false;
  for (auto e : kOfficeExtensions) office = office || ext == e;
  // The existence check keeps an address ending in ".docx" out of this branch; the error code
  // argument stops exists from throwing.
  if (office && fs::exists(fs::path(std::string(target)), ec)) {
    // The error from opening is dropped here: if revealing works the caller sees success although
    // the document did not open, and if both fail only the second reason is reported.
    if (run_gio_open(target)) return {};
    if (auto r = reveal_path(target); !r)
      return core::fail(r.error().code, "failed to open Office document and failed to reveal it in Finder: " +
                                            r.error().message);
    return {};
  }
  // Success means only that the tool was started; its exit status is not seen here.
  auto pid = core::spawn_detached({"gio", "open", as_argument(target)});
  if (!pid) return core::fail(std::move(pid.error()));
  return {};
}

}  // namespace attachments
