#pragma once
// The application handle: what native code may ask of the running application without knowing
// whether a window exists (the GTK shell) or not (the command-line test driver).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/thread_affinity.hpp"

namespace core {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Pushes a named event to every listener of the page.
  HALVON_ANY_THREAD virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // The same with the payload given as its compact text, exactly as payload.dump() writes it, so
  // that a relay holding that text need not build a value only to have it written out again. This
  // default reads the text back into a value for emit(), keeping its key order.
  HALVON_ANY_THREAD virtual void emit_dumped(std::string_view event, std::string_view payload_text) {
    emit(event, nlohmann::ordered_json::parse(payload_text));
  }
  // Asks the event loop to end; the process then exits with `code`.
  HALVON_ANY_THREAD virtual void request_exit(int code) = 0;
  // Brings the main window to the front and focuses it. A no-op where there is no window.
  HALVON_ANY_THREAD virtual void activate_main_window() = 0;
  // Whether a real main window exists (false in the test driver).
  HALVON_ANY_THREAD virtual bool has_main_window() const = 0;
};

// Whether every byte of `name` is printable ASCII other than the quote and the backslash, that is,
// written into JSON as it is. Eight bytes at a time, each word tested at once for a byte below
// 0x20, one above 0x7e, a quote and a backslash (each test answers only whether the word holds
// one); a name's last word overlaps the one before it.
inline bool is_plain_name(std::string_view name) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const char* p = name.data();
  const size_t n = name.size();
  if (n < 8) {
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  }
  auto has_zero = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  auto not_plain = [&](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, 8);
    return ((w - kOnes * 0x20) & ~w & kHighs) | (((w + kOnes) | w) & kHighs) | has_zero(w ^ (kOnes * '"')) |
           has_zero(w ^ (kOnes * '\\'));
  };
  uint64_t found = not_plain(p + n - 8);
  for (size_t i = 0; i + 8 < n; i += 8) found |= not_plain(p + i);
  return found == 0;
}

// The text of one event as the page gets it, ["<event>",<payload>], exactly as
// nlohmann::ordered_json::array({event, payload}).dump() writes it, from the payload's compact text.
inline std::string event_item(std::string_view event, std::string_view payload_text) {
  // Event names are plain words; one that needs escaping goes through the serializer.
  if (!is_plain_name(event)) {
    std::string item = "[";
    item += nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    item += ',';
    item += payload_text;
    item += ']';
    return item;
  }
  // This runs for every event the page gets: one allocation, each part copied once.
  // (This library's resize_and_overwrite may hand the callback its new capacity rather than the
  // size asked for: the size returned is the one worked out here.)
  const size_t size = event.size() + payload_text.size() + 5;
  std::string item;
  item.resize_and_overwrite(size, [&](char* w, size_t) {
    *w++ = '[';
    *w++ = '"';
    w = std::copy(event.begin(), event.end(), w);
    *w++ = '"';
    *w++ = ',';
    w = std::copy(payload_text.begin(), payload_text.end(), w);
    *w = ']';
    return size;
  });
  return item;
}

// A process-wide cell set once by the setup hook; native callbacks (notification clicks) read it.
class AppHandleCell {
 public:
  // Keeps the first handle; later attempts leave it in place.
  void set_once(AppHandle* handle) {
    AppHandle* expected = nullptr;
    handle_.compare_exchange_strong(expected, handle);
  }
  AppHandle* get() const { return handle_.load(); }

 private:
  std::atomic<AppHandle*> handle_{nullptr};
};

inline AppHandleCell MACOS_APP_HANDLE;

}  // namespace core
