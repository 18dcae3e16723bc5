/*
 * Remembers one thread as the main thread and checks callers against it. Until mark_main_thread()
 * runs, every thread passes, so assert_main_thread() cannot abort before then.
 */
#include "core/thread_affinity.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace core {
namespace {

// A default-constructed id belongs to no running thread, so it can stand for "none recorded".
std::atomic<std::thread::id> main_thread_id{};

}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() {
  std::thread::id main = main_thread_id.load();
  return main == std::thread::id() || main == std::this_thread::get_id();
}

#ifndef NDEBUG
void assert_main_thread(const std::source_location& where) {
  if (on_main_thread()) return;
  std::fprintf(stderr, "%s:%u: %s must run on the main thread\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name());
  std::abort();
}
#endif

}  // namespace core
