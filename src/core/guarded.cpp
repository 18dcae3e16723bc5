/*
 * Keeps one process-wide failure reporter behind a mutex and turns a caught exception into text
 * for it, or for standard error when none is set.
 */
#include "guarded.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace core {
namespace {

std::mutex& reporter_mutex() {
  static std::mutex m;
  return m;
}

FailureReporter& reporter() {
  static FailureReporter r;
  return r;
}

std::string describe(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

}  // namespace

void set_failure_reporter(FailureReporter r) {
  std::lock_guard lock(reporter_mutex());
  reporter() = std::move(r);
}

void report_failure(std::string_view where, const std::exception_ptr& error) noexcept {
  try {
    std::string what = describe(error);
    FailureReporter r;
    {
      std::lock_guard lock(reporter_mutex());
      // Copied so that the call runs without the lock: a reporter that fails and calls
      // report_failure again does not deadlock.
      r = reporter();
    }
    if (r) {
      r(where, what);
      return;
    }
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(where.size()), where.data(), what.c_str());
  } catch (...) {
    // Reached when the reporter itself throws, for example.
    std::fputs("a failure could not be reported\n", stderr);
  }
}

}  // namespace core
