// Reading the CLIPBOARD selection target by target, including the INCR protocol that owners use
// for data larger than one request.
#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <set>

#include "clipboard.hpp"
#include "connection.hpp"

namespace cua_actions::x11 {
namespace {

// These cap a single wait, while kSnapshotLimit caps the whole read: a silent owner costs one
// second per target and about five in total.
constexpr int kConvertTimeoutMs = 1000;
constexpr int kChunkTimeoutMs = 1000;
// An owner that drips data or sends gigabytes must not hold up typing or exhaust memory: such a
// target is left out of the saved contents.
constexpr size_t kMaxTargetBytes = 64u << 20;
constexpr auto kSnapshotLimit = std::chrono::seconds(5);

using Deadline = std::chrono::steady_clock::time_point;

// Gives the time left, held between 0 and cap: with a cap of 1000, 3200 ms left gives 1000, 400
// gives 400 and a passed deadline gives 0.
int ms_until(Deadline deadline, int cap) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, cap));
}

struct RawProperty {
  Atom type = None;
  int format = 0;
  std::string data;
};

// Reads the whole property and deletes it in the same request; during INCR that deletion asks the
// owner for the next chunk. An existing but empty property is returned with empty data, while a
// missing one gives nullopt, and read_incr() relies on the difference.
std::optional<RawProperty> take_property(Display* dpy, Window w, Atom prop) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* bytes = nullptr;
  if (XGetWindowProperty(dpy, w, prop, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items, &after,
                         &bytes) != Success)
    return std::nullopt;
  RawProperty out{type, format, {}};
  if (bytes) {
    if (type != None) out.data.assign(reinterpret_cast<char*>(bytes), items * property_unit_size(format));
    XFree(bytes);
  }
  if (type == None) return std::nullopt;
  return out;
}

// Collects chunks until an empty one marks the end. A timeout, a failed read or too much data
// discards what was gathered, so a truncated target is never returned.
std::optional<RawProperty> read_incr(Display* dpy, Window w, Atom prop, Deadline deadline) {
  RawProperty out;
  for (;;) {
    XEvent ev;
    if (!wait_event(dpy, ev, ms_until(deadline, kChunkTimeoutMs), [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == prop &&
                 e.xproperty.state == PropertyNewValue;
        }))
      return std::nullopt;
    auto chunk = take_property(dpy, w, prop);
    if (!chunk) return std::nullopt;
    if (chunk->data.empty()) return out;
    // Checked before appending, so the collected data never exceeds the limit.
    if (out.data.size() + chunk->data.size() > kMaxTargetBytes) return std::nullopt;
    out.type = chunk->type;
    out.format = chunk->format;
    out.data += chunk->data;
  }
}

std::optional<RawProperty> convert(Display* dpy, Window w, Atom target, Deadline deadline) {
  Atom clipboard = atom(dpy, "CLIPBOARD");
  Atom prop = atom(dpy, "_HALVON_CLIP");
  // Removes any leftover from an earlier conversion, so it cannot be taken for this answer.
  XDeleteProperty(dpy, w, prop);
  XConvertSelection(dpy, clipboard, target, prop, w, CurrentTime);
  XEvent ev;
  if (!wait_event(dpy, ev, ms_until(deadline, kConvertTimeoutMs), [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == w &&
               e.xselection.selection == clipboard;
      }))
    return std::nullopt;
  // The owner refused this target.
  if (ev.xselection.property == None) return std::nullopt;
  auto first = take_property(dpy, w, prop);
  if (!first) return std::nullopt;
  // Taking the INCR marker has already deleted it, which tells the owner to start sending.
  if (first->type == atom(dpy, "INCR")) return read_incr(dpy, w, prop, deadline);
  return first;
}

// Without PropertyChangeMask the window would get no PropertyNotify, and read_incr() would time
// out on each chunk.
Window make_requestor(Display* dpy) {
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  return XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                       CopyFromParent, CWEventMask, &attrs);
}

}  // namespace

ClipContents read_clipboard(Display* dpy) {
  ClipContents out;
  if (XGetSelectionOwner(dpy, atom(dpy, "CLIPBOARD")) == None) return out;
  Window w = make_requestor(dpy);
  Deadline deadline = std::chrono::steady_clock::now() + kSnapshotLimit;
  std::vector<Atom> targets;
  // The list arrives as longs, so 40 bytes are five targets where a long has 8 bytes. An owner
  // that gives no usable list is asked for the two common text targets.
  if (auto list = convert(dpy, w, atom(dpy, "TARGETS"), deadline); list && list->format == 32) {
    const auto* atoms = reinterpret_cast<const long*>(list->data.data());
    for (size_t i = 0; i < list->data.size() / sizeof(long); ++i)
      targets.push_back(static_cast<Atom>(atoms[i]));
  } else {
    targets = {atom(dpy, "UTF8_STRING"), XA_STRING};
  }
  // These describe or manipulate the selection itself; serving them again would be wrong.
  static const std::set<std::string> kBookkeeping = {
      "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
  std::set<Atom> seen;
  for (Atom target : targets) {
    // Owners may list a target twice; converting it again would waste time and store a duplicate.
    if (target == None || !seen.insert(target).second) continue;
    std::string name = atom_name(dpy, target);
    if (name.empty() || kBookkeeping.contains(name)) continue;
    // Once the time is up, the targets read so far are still returned.
    if (ms_until(deadline, 1) == 0) break;
    auto raw = convert(dpy, w, target, deadline);
    if (!raw) continue;
    // Target and type are kept as names, which stay meaningful on another connection, where
    // serve_clipboard() turns them back into atoms.
    out.push_back({std::move(name), atom_name(dpy, raw->type), raw->format, std::move(raw->data)});
  }
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
  return out;
}

}  // namespace cua_actions::x11
