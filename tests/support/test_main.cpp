// The main of every GoogleTest program. After the tests it stops the runtime as the program does
// at exit (src/app/setup.cpp): the pools finish and the reaper's thread ends before static objects
// are destroyed. Without it a child that ended at the last moment had its exit callback run on the
// reaper's thread while the runtime it posts to was being torn down.
#include <gmock/gmock.h>

#include <chrono>

#include "core/runtime.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  core::runtime::shutdown(std::chrono::seconds(5));
  return result;
}
