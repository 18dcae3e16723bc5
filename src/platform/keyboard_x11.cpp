/*
 * Reads the X11 keyboard layout and the active ibus or fcitx engine, and writes both in the style
 * of macOS input source ids and listings. The two queries are independent. The layout comes from a
 * display connection opened for that one call; the engine comes from the framework's command-line
 * tool, chosen by environment variables and run under a time limit. Nothing is cached, so each
 * call sees the present state.
 */
#include "keyboard_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace platform::keyboard {
namespace {

// An ibus or fcitx daemon that hangs must not hold the command up.
constexpr const char* kQueryTimeoutSeconds = "2";

// Empty fields are kept because callers rely on positions: ",nodeadkeys" split at the comma gives
// "" and "nodeadkeys". The loop runs one step past the last character to flush the final field, so
// empty text gives one empty field.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Keeps identifiers printable and free of the listing's quoting characters.
std::string sanitize(std::string_view s) {
  // Works byte by byte and keeps the length: "a b;" becomes "a_b_".
  std::string out;
  for (char c : s)
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '_' || c == '-')
               ? c
               : '_';
  return out;
}

core::Expected<std::string> query(std::vector<std::string> argv) {
  // The program runs under the timeout tool, so one that overruns is ended and shows up below as a
  // non-zero exit status.
  argv.insert(argv.begin(), {"timeout", kQueryTimeoutSeconds});
  auto run = core::run_capture(argv);
  if (!run) return core::fail(run.error());
  // The message is taken from stderr, or from stdout when stderr is empty.
  if (run->exit_status != 0)
    return core::fail(core::ErrorCode::failed,
                      std::string(core::text::trim(run->err.empty() ? run->out : run->err)));
  return std::string(core::text::trim(run->out));
}

// Lets unique_ptr close the connection on each return path below. It is not called for a null
// display.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

}  // namespace

core::Expected<std::string> current_layout_source_id() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return core::fail(core::ErrorCode::not_available, "cannot open X display");
  Display* d = display.get();
  // The version numbers go both ways: in with what this program was built against, out with what
  // the server supports.
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(d, &opcode, &event, &error, &major, &minor))
    return core::fail(core::ErrorCode::not_available, "X server has no XKB extension");
  XkbStateRec state{};
  if (XkbGetState(d, XkbUseCoreKbd, &state) != Success)
    return core::fail(core::ErrorCode::not_available, "X server has no XKB extension");

  // True asks only for an atom that already exists. None therefore means that the property's name
  // is unknown to this server, and there is nothing to read.
  Atom names_atom = XInternAtom(d, "_XKB_RULES_NAMES", True);
  if (names_atom == None) return core::fail(core::ErrorCode::not_available, "no XKB layout names");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so 4096 allows up to 16384 bytes. Format 8 is required
  // because only then is count a number of bytes, as the split below assumes.
  if (XGetWindowProperty(d, DefaultRootWindow(d), names_atom, 0, 4096, False, XA_STRING, &type, &format,
                         &count, &after, &data) != Success ||
      !data || format != 8) {
    // A property of another type or format can still come with a buffer, which has to be freed
    // here too.
    if (data) XFree(data);
    return core::fail(core::ErrorCode::not_available, "no XKB layout names");
  }
  // rules, model, layout, variant, options: NUL-separated.
  auto fields = split(std::string_view(reinterpret_cast<char*>(data), count), '\0');
  // The fields are copies, so the X buffer can go before they are used.
  XFree(data);
  if (fields.size() < 3 || fields[2].empty())
    return core::fail(core::ErrorCode::not_available, "no XKB layout names");
  auto layouts = split(fields[2], ',');
  auto variants = fields.size() > 3 ? split(fields[3], ',') : std::vector<std::string>{};
  // Layouts and variants are parallel lists indexed by the active group; a group beyond the list
  // falls back to the first layout. With layouts "us,de", variants ",nodeadkeys" and group 1 the
  // id is "xkb.keylayout.de.nodeadkeys"; with group 0 it is "xkb.keylayout.us".
  std::size_t group = static_cast<std::size_t>(state.group) < layouts.size() ? state.group : 0;
  std::string id = "xkb.keylayout." + sanitize(layouts[group]);
  if (group < variants.size() && !variants[group].empty()) id += "." + sanitize(variants[group]);
  return id;
}

// XMODIFIERS is asked first, and the toolkit variables only if it names neither framework. An
// empty result means that none is configured.
std::string configured_input_method_framework() {
  auto names = [](const char* var) {
    const char* v = std::getenv(var);
    return std::string(v ? v : "");
  };
  std::string xmodifiers = names("XMODIFIERS");
  for (std::string_view fw : {"ibus", "fcitx"})
    if (xmodifiers.find("@im=" + std::string(fw)) != std::string::npos) return std::string(fw);
  for (const char* var : {"GTK_IM_MODULE", "QT_IM_MODULE"}) {
    std::string v = names(var);
    // A prefix is enough, so "fcitx5" also counts as fcitx.
    if (v.starts_with("ibus")) return "ibus";
    if (v.starts_with("fcitx")) return "fcitx";
  }
  return "";
}

std::string input_method_listing(std::string_view framework, std::string_view engine) {
  // ibus and fcitx list plain keyboard layouts among their engines, such as "xkb:us::eng" and
  // "keyboard-us". Those are no input methods, so they give an empty listing and leave the
  // decision to the layout.
  if (engine.empty() || engine.starts_with("xkb:") || engine.starts_with("keyboard-")) return "";
  std::string bundle = "org.freedesktop." + std::string(framework);
  // With framework "ibus" and engine "libpinyin" the source id becomes
  // "org.freedesktop.ibus.inputmethod.libpinyin". The cleaned name holds no quotes or line breaks,
  // so it cannot upset the line-by-line reading of the listing.
  std::string name = sanitize(engine);
  return "(\n"
         "        {\n"
         "        \"Bundle ID\" = \"" +
         bundle +
         "\";\n"
         "        \"Input Mode\" = \"" +
         name +
         "\";\n"
         "        \"Input Source ID\" = \"" +
         bundle + ".inputmethod." + name +
         "\";\n"
         "        InputSourceKind = \"Input Mode\";\n"
         "    }\n"
         ")";
}

core::Expected<std::string> active_input_method_listing() {
  std::string framework = configured_input_method_framework();
  // No framework is a successful empty listing, kept apart from the errors below, which mean that
  // one is configured but could not be asked.
  if (framework.empty()) return std::string();
  if (framework == "ibus") {
    auto engine = query({"ibus", "engine"});
    if (!engine)
      return core::fail(engine.error().code, "failed to ask ibus for its engine: " + engine.error().message);
    return input_method_listing(framework, *engine);
  }
  // fcitx: the state is 0 (not running), 1 (inactive: keys go straight through) or 2 (active).
  for (const char* tool : {"fcitx5-remote", "fcitx-remote"}) {
    auto state = query({tool});
    // A failed query, for instance because this tool is not installed, moves on to the other tool.
    if (!state) continue;
    // The engine is asked for only in the active state; otherwise its name would report an input
    // method that is not handling the keys.
    if (*state != "2") return std::string();
    auto engine = query({tool, "-n"});
    if (!engine)
      return core::fail(engine.error().code,
                        std::string("failed to ask ") + tool + " for its engine: " + engine.error().message);
    return input_method_listing(framework, *engine);
  }
  // Reached only when neither tool gave a state.
  return core::fail(core::ErrorCode::failed, "failed to ask fcitx for its state");
}

}  // namespace platform::keyboard
