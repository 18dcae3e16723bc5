// Every thread of the process, GTK's and WebKit's as much as ours, gets its own zeroed copy of the
// program's thread-local storage at the top of its stack, so what the program keeps there is paid
// once per thread, used or not. It stays a few KiB; a large buffer goes on the heap, made on first
// use.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstddef>

namespace {

// The size of this program's own thread-local storage (its PT_TLS segment), 0 when it has none.
std::size_t program_thread_local_size() {
  std::size_t size = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) -> int {
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_TLS)
            *static_cast<std::size_t*>(out) = info->dlpi_phdr[i].p_memsz;
        return 1;  // the program itself comes first
      },
      &size);
  return size;
}

}  // namespace

TEST(ThreadMemory, ProgramThreadLocalStorageStaysSmall) {
  EXPECT_LT(program_thread_local_size(), std::size_t{16 * 1024});
}
