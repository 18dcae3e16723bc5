#pragma once
// The application handle: what native code may ask of the running application without knowing
// whether a window exists (the GTK shell) or not (the command-line test driver).
#include <atomic>
#include <nlohmann/json.hpp>
#include <string_view>

namespace core {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Pushes a named event to every listener of the page. Callable from any thread.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Asks the event loop to end; the process then exits with `code`. Callable from any thread.
  virtual void request_exit(int code) = 0;
  // Brings the main window to the front and focuses it. A no-op where there is no window.
  virtual void activate_main_window() = 0;
  // Whether a real main window exists (false in the test driver).
  virtual bool has_main_window() const = 0;
};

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
