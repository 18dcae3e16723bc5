// What start-up used and freed in the main heap goes back to the system once it has settled,
// although the allocator is told to keep freed memory for reuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "app/setup.hpp"

namespace {

constexpr std::size_t kBlock = 16 * 1024;
constexpr std::size_t kBlocks = 2048;  // 32 MiB: under the kept-heap limit, so nothing trims it
constexpr long kMiB = 1024 * 1024;

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Many blocks from the heap, each written so that its pages are resident, then all freed.
void use_and_free_heap() {
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[kBlock]);
    std::memset(blocks.back().get(), 1, kBlock);
  }
}

TEST(StartUpMemory, freed_heap_goes_back_to_the_system) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps its own freed memory";
#endif
  app::keep_freed_memory_for_reuse();
  use_and_free_heap();
  long kept = resident_bytes();
  app::give_back_start_up_memory();
  EXPECT_GT(kept - resident_bytes(), 24 * kMiB);
}

}  // namespace
