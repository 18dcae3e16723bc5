#pragma once
// Waiting in tests for something another thread or process does: the test goes on as soon as it
// has happened, and the limit only keeps a failure from hanging the run, so a slow machine makes
// a test slower, never red.
#include <chrono>
#include <thread>

namespace halvon_test {

// Checks `done` until it holds or `limit` has passed; answers whether it held.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace halvon_test
