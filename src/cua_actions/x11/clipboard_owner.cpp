// The process-wide CLIPBOARD owner: a thread with its own connection and window that serves
// whatever it was last given, including large data through INCR, until another program takes
// the selection.
#include <X11/Xatom.h>

#include <algorithm>

#include "clipboard.hpp"
#include "connection.hpp"
#include "worker.hpp"

namespace cua_actions::x11 {
namespace {

// Above this, data goes out in INCR chunks; well below any server's maximum request size.
constexpr size_t kIncrChunk = 256 * 1024;

// One large answer still being sent, identified by requestor and property together. It holds its
// own copy of the data, so it can finish after contents_ was replaced or cleared; offset counts
// the bytes already written.
struct IncrTransfer {
  Window requestor;
  Atom property;
  Atom type;
  int format;
  std::string data;
  size_t offset = 0;
};

// All members are touched on the worker thread only.
class Owner {
 public:
  Owner()
      : worker_({[this](Display* dpy) { connect(dpy); },
                 [this](Display* dpy, XEvent& ev) { handle(dpy, ev); },
                 {},
                 [this] { forget(); },
                 1000}) {}

  // The contents move into the job, which hands them to contents_ on the worker thread, so the
  // caller's thread never touches the members.
  bool take(ClipContents contents) {
    return worker_.run([this, contents = std::move(contents)](Display* dpy) mutable {
      contents_ = std::move(contents);
      time_ = server_time(dpy, window_);
      XSetSelectionOwner(dpy, clipboard_, window_, time_);
      // XSetSelectionOwner reports no refusal, and the server ignores a claim with an outdated
      // time, so asking for the owner is how success is known.
      owns_ = XGetSelectionOwner(dpy, clipboard_) == window_;
      return owns_;
    });
  }

  void give_up() {
    worker_.run([this](Display* dpy) {
      // Another program may have taken the selection while its SelectionClear is still unhandled;
      // asking the server first keeps us from clearing the new owner's clipboard.
      if (owns_ && XGetSelectionOwner(dpy, clipboard_) == window_)
        XSetSelectionOwner(dpy, clipboard_, None, server_time(dpy, window_));
      forget();
      return true;
    });
  }

 private:
  // The window is never mapped and serves only as the selection's owner. The atom is looked up on
  // each connect because atom numbers belong to one server.
  void connect(Display* dpy) {
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attrs);
    clipboard_ = atom(dpy, "CLIPBOARD");
  }

  void forget() {
    owns_ = false;
    contents_.clear();
    transfers_.clear();
  }

  void handle(Display* dpy, const XEvent& ev) {
    // Losing the selection drops the contents but not transfers_, so a requestor halfway through a
    // large transfer still gets the rest.
    if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard_) {
      owns_ = false;
      contents_.clear();
    } else if (ev.type == SelectionRequest) {
      answer(dpy, ev.xselectionrequest);
    } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
      // A requestor deletes the property once it has read it, which is the signal to write the
      // next chunk.
      continue_transfer(dpy, ev.xproperty.window, ev.xproperty.atom);
    }
  }

  // Each request gets a reply, even a refused one, since the requestor would otherwise wait for
  // its timeout. A property of None in the reply means refusal and stays unless serve() succeeds.
  void answer(Display* dpy, const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    // Older clients may send no property; the convention is then to use the target atom as the
    // property name.
    Atom prop = req.property == None ? req.target : req.property;
    if (owns_ && req.selection == clipboard_ && serve(dpy, req.requestor, prop, req.target))
      reply.xselection.property = prop;
    XSendEvent(dpy, req.requestor, False, NoEventMask, &reply);
    sync_and_take_error(dpy);  // a requestor that vanished meanwhile is no concern of ours
  }

  bool serve(Display* dpy, Window requestor, Atom prop, Atom target) {
    if (target == atom(dpy, "TARGETS")) {
      // Format-32 items are passed to Xlib as longs, even where a long has 64 bits. With the three
      // targets of text_contents() the list has five atoms.
      std::vector<long> atoms = {static_cast<long>(atom(dpy, "TARGETS")),
                                 static_cast<long>(atom(dpy, "TIMESTAMP"))};
      for (const auto& t : contents_) atoms.push_back(static_cast<long>(atom(dpy, t.target.c_str())));
      XChangeProperty(dpy, requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      return true;
    }
    if (target == atom(dpy, "TIMESTAMP")) {
      long t = static_cast<long>(time_);
      XChangeProperty(dpy, requestor, prop, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&t), 1);
      return true;
    }
    std::string name = atom_name(dpy, target);
    auto it = std::find_if(contents_.begin(), contents_.end(),
                           [&](const ClipTarget& t) { return t.target == name; });
    if (it == contents_.end()) return false;
    Atom type = it->type.empty() ? target : atom(dpy, it->type.c_str());
    // Data of exactly 262144 bytes still goes out in one write; one byte more starts INCR.
    // Property events are selected before the INCR marker is written, because a quick requestor
    // could otherwise delete it unnoticed and the transfer would never start. The marker carries
    // the total size, and no data is sent yet.
    if (it->data.size() > kIncrChunk) {
      XSelectInput(dpy, requestor, PropertyChangeMask);
      long size = static_cast<long>(it->data.size());
      XChangeProperty(dpy, requestor, prop, atom(dpy, "INCR"), 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      transfers_.push_back({requestor, prop, type, it->format, it->data});
      return true;
    }
    // Xlib wants the count in items, not bytes: 800 bytes of format 32 are 100 items where a long
    // has 8 bytes.
    XChangeProperty(dpy, requestor, prop, type, it->format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data()),
                    static_cast<int>(it->data.size() / property_unit_size(it->format)));
    return true;
  }

  // Runs once per deletion by the requestor. For 600000 bytes of format 8 the writes are 262144,
  // 262144, 75712 and finally 0 bytes. Deletions that match no transfer are ignored.
  void continue_transfer(Display* dpy, Window requestor, Atom prop) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const IncrTransfer& t) {
      return t.requestor == requestor && t.property == prop;
    });
    if (it == transfers_.end()) return;
    size_t unit = property_unit_size(it->format);
    // Rounding the chunk down to whole items keeps an item from being split between two writes.
    size_t n = std::min(kIncrChunk / unit * unit, it->data.size() - it->offset);
    XChangeProperty(dpy, requestor, prop, it->type, it->format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->offset),
                    static_cast<int>(n / unit));
    it->offset += n;
    // The zero-length write that ends the transfer is the chunk sent once all data went out.
    if (n == 0) {
      XSelectInput(dpy, requestor, NoEventMask);
      transfers_.erase(it);
    }
    sync_and_take_error(dpy);
  }

  Worker worker_;
  Window window_ = None;
  Atom clipboard_ = None;
  Time time_ = CurrentTime;
  bool owns_ = false;
  ClipContents contents_;
  std::vector<IncrTransfer> transfers_;
};

// Initialisation of a local static is thread-safe, so simultaneous first callers share one Owner.
Owner& owner() {
  static Owner* instance = new Owner();  // lives as long as the process; its thread ends at exit
  return *instance;
}

}  // namespace

bool serve_clipboard(ClipContents contents) { return owner().take(std::move(contents)); }

void release_clipboard() { owner().give_up(); }

// The same bytes are offered under three names; TEXT leaves the encoding to the owner, so its type
// says UTF8_STRING.
ClipContents text_contents(const std::string& utf8) {
  return {{"UTF8_STRING", "UTF8_STRING", 8, utf8},
          {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, utf8},
          {"TEXT", "UTF8_STRING", 8, utf8}};
}

}  // namespace cua_actions::x11
