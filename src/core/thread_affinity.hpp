#pragma once
// Which thread may call a function, written at its declaration so that a reader (or a grep) sees
// it where the function is declared: HALVON_MAIN_THREAD marks a function that must run on the GTK
// main thread (it touches GTK, WebKit or state only that thread owns); HALVON_ANY_THREAD one that
// may be called from any thread. Both expand to nothing: g++ 12 has no attribute that carries
// such a mark without a flag of its own.
//
// A main-thread function also states it at run time where that is cheap: assert_main_thread()
// at its entry stops a debug or sanitizer build that calls it from elsewhere.
#include <source_location>

#define HALVON_MAIN_THREAD
#define HALVON_ANY_THREAD

namespace core {

// Records the calling thread as the main thread. Called once, by the shell as its loop starts.
void mark_main_thread();

// Whether the calling thread is the one mark_main_thread() recorded (true before any was).
bool on_main_thread();

// In builds with assertions (debug and sanitizer builds), aborts with a message naming the caller
// when called off the main thread once one is recorded. Nothing in release builds.
#ifdef NDEBUG
inline void assert_main_thread(const std::source_location& = std::source_location::current()) {}
#else
void assert_main_thread(const std::source_location& where = std::source_location::current());
#endif

}  // namespace core
