#pragma once
// Callbacks from a C library's event loop (GLib signal handlers, idle and timeout sources, fd
// watches) must not let an exception unwind into C frames: that ends the program. `guarded`
// runs such a body, reports whatever escapes it, and answers a fallback instead.
#include <exception>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace core {

// Where escaped exceptions are told: "<where> failed: <what>". Standard error until the program
// installs its own (the runtime log); set once at start-up, before any callback can run.
using FailureReporter = std::function<void(std::string_view where, std::string_view what)>;
void set_failure_reporter(FailureReporter reporter);

// Tells the reporter about an exception caught in `where`; never throws itself.
void report_failure(std::string_view where, const std::exception_ptr& error) noexcept;

// Runs `fn`; if it throws, reports it and answers `fallback` (for a void body, just returns).
template <class Fn, class R = std::invoke_result_t<Fn>>
R guarded(std::string_view where, Fn&& fn, R fallback = R()) noexcept requires(!std::is_void_v<R>) {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    report_failure(where, std::current_exception());
    return fallback;
  }
}

template <class Fn>
void guarded(std::string_view where, Fn&& fn) noexcept requires std::is_void_v<std::invoke_result_t<Fn>> {
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    report_failure(where, std::current_exception());
  }
}

}  // namespace core
