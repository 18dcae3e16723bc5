/*
 * Holds key grabs on the X root window and reports presses and releases to one handler. The first
 * registration opens a private display connection and hooks its descriptor into the GLib main
 * loop; from then on drain reads events and matches them against the list of grabs. Registering,
 * unregistering and lookup compare accelerator ids, so spelling does not matter. A grab enters the
 * list only after the server has accepted all its lock variants.
 */
#include "x11_shortcut.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <vector>

#include "core/guarded.hpp"
#include "core/result.hpp"

namespace platform {
namespace {

// Set by the error handler while a grab is checked; Xlib's handlers are process-wide, so the
// handler is installed only around our own XSync.
int g_grab_error = 0;

// Returning lets the program go on, where Xlib's default handler would end it. A later error
// overwrites an earlier one.
int record_error(Display*, XErrorEvent* event) {
  g_grab_error = event->error_code;
  return 0;
}

// Translates our own bits to X masks; Alt and Super use the customary Mod1 and Mod4.
unsigned x_modifiers(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

}  // namespace

struct GlobalShortcuts::Impl {
  // Keeps the keycode and mask as they were grabbed, so that matching and ungrabbing use the same
  // values.
  struct Grab {
    Accelerator accelerator;
    KeyCode keycode = 0;
    unsigned mask = 0;
  };

  Handler handler;
  Display* display = nullptr;
  guint source = 0;
  unsigned numlock_mask = 0;
  std::vector<Grab> grabs;

  // The grab must hold whatever the state of Caps Lock and Num Lock, so each shortcut is grabbed
  // four times.
  std::vector<unsigned> lock_variants() const {
    // With Num Lock on Mod2 the extra bits are 0, 2, 16 and 18.
    return {0u, static_cast<unsigned>(LockMask), numlock_mask,
            static_cast<unsigned>(LockMask) | numlock_mask};
  }

  // Does nothing once connected. After a failure display stays null, so the next registration
  // tries again.
  core::Expected<void> open() {
    if (display) return {};
    display = XOpenDisplay(nullptr);
    if (!display) return core::fail(core::ErrorCode::not_available, std::string("cannot open the X display"));
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);  // a held key sends one press, one release
    numlock_mask = find_numlock_mask();
    source = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, &Impl::on_readable, this);
    return {};
  }

  // Falls back to Mod2 when the mapping cannot be read or does not list Num Lock. The map has
  // eight rows of max_keypermod keycodes, and the row index is the modifier's bit: row 4 gives 1
  // << 4 = 16, which is Mod2Mask.
  unsigned find_numlock_mask() const {
    unsigned mask = Mod2Mask;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return mask;
    KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
    // Unused slots in the map hold 0, so a keycode of 0 for a missing Num Lock must not be
    // compared with them.
    for (int mod = 0; mod < 8; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (numlock && map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
    XFreeModifiermap(map);
    return mask;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    core::guarded("reading global shortcut keys", [data] { static_cast<Impl*>(data)->drain(); });
    return G_SOURCE_CONTINUE;
  }

  // Empties the queue completely, because events already read by Xlib no longer make the
  // descriptor readable.
  void drain() {
    while (display && XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      // Lock and mouse button bits are dropped before comparing. Ctrl+Shift with Num Lock on Mod2
      // arrives as 4 + 1 + 16 = 21 and becomes 5, the mask that was grabbed.
      unsigned state =
          event.xkey.state & ~(LockMask | numlock_mask) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
      for (const auto& grab : grabs) {
        if (grab.keycode != event.xkey.keycode || grab.mask != state) continue;
        // Copy first: the handler may register or unregister shortcuts.
        Accelerator accelerator = grab.accelerator;
        if (handler) handler(accelerator, event.type == KeyPress);
        // The loop must end here: a handler that changed the list has invalidated its iterators.
        break;
      }
    }
  }

  // Needs an open display. The sync makes sure the server has handled the release before the call
  // returns.
  void ungrab(const Grab& grab) {
    Window root = DefaultRootWindow(display);
    for (unsigned extra : lock_variants()) XUngrabKey(display, grab.keycode, grab.mask | extra, root);
    XSync(display, False);
  }

  // The watch goes first so that it cannot fire on a closed connection, and the grabs are released
  // while the display is still open.
  ~Impl() {
    if (source) g_source_remove(source);
    if (display) {
      for (const auto& grab : grabs) ungrab(grab);
      XCloseDisplay(display);
    }
  }
};

GlobalShortcuts::GlobalShortcuts(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
GlobalShortcuts::~GlobalShortcuts() = default;

core::Expected<void> GlobalShortcuts::register_shortcut(std::string_view text) {
  core::assert_main_thread();
  auto accelerator = parse_accelerator(text);
  if (!accelerator) return core::fail(std::move(accelerator.error()));
  // Checked before the server is asked, and by id, so "Ctrl+A" is refused when "Control+A" is
  // held.
  if (is_registered(text))
    return core::fail(core::ErrorCode::failed,
                      "shortcut \"" + std::string(text) + "\" is already registered");
  if (auto opened = impl_->open(); !opened) return opened;

  Display* display = impl_->display;
  Impl::Grab grab{*accelerator, XKeysymToKeycode(display, accelerator->keysym),
                  x_modifiers(accelerator->modifiers)};
  if (grab.keycode == 0)
    return core::fail(core::ErrorCode::not_available,
                      "the key " + accelerator->key + " is not on this keyboard");

  // Errors of earlier requests are delivered to the previous handler here and cannot be mistaken
  // for a failed grab. The second sync, after the grabs, brings in their errors before the handler
  // is put back.
  XSync(display, False);
  g_grab_error = 0;
  auto previous = XSetErrorHandler(record_error);
  Window root = DefaultRootWindow(display);
  for (unsigned extra : impl_->lock_variants())
    XGrabKey(display, grab.keycode, grab.mask | extra, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous);
  // One refused variant fails the whole shortcut, so the variants that did succeed are released
  // too.
  if (g_grab_error != 0) {
    impl_->ungrab(grab);
    return core::fail(core::ErrorCode::not_allowed,
                      g_grab_error == BadAccess
                          ? std::string("the hot key is already taken by another program")
                          : "the X server refused the hot key (error " + std::to_string(g_grab_error) + ")");
  }
  impl_->grabs.push_back(std::move(grab));
  impl_->drain();  // events that XSync read into Xlib's queue would otherwise wait for the next one
  return {};
}

// A shortcut that is not registered counts as success; text that does not parse is still an error.
core::Expected<void> GlobalShortcuts::unregister(std::string_view text) {
  auto accelerator = parse_accelerator(text);
  if (!accelerator) return core::fail(std::move(accelerator.error()));
  auto& grabs = impl_->grabs;
  auto it = std::find_if(grabs.begin(), grabs.end(),
                         [&](const Impl::Grab& g) { return g.accelerator.id == accelerator->id; });
  if (it == grabs.end()) return {};
  impl_->ungrab(*it);
  grabs.erase(it);
  return {};
}

bool GlobalShortcuts::is_registered(std::string_view text) const {
  auto accelerator = parse_accelerator(text);
  if (!accelerator) return false;
  return std::any_of(impl_->grabs.begin(), impl_->grabs.end(),
                     [&](const Impl::Grab& g) { return g.accelerator.id == accelerator->id; });
}

}  // namespace platform
