// Atomic whole-file writes: failures keep the old file and leave nothing behind, interrupted and
// short writes still write everything, and two writers at once never mix their files.
#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include "../support/read_file.hpp"
#include "../support/scoped_env.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using halvon_test::read_file;
using halvon_test::TempDir;

// Sorted because a directory is listed in no fixed order. A temporary file left behind would show
// up as an extra name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The mask keeps the permission bits with set-id and sticky, and drops the file type bits that
// stat returns with them.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The injected writers. Each call of a test writer sees the call count so far.
std::atomic<int> calls{0};

ssize_t fails_at_once(int, const void*, size_t) {
  // The writers behave like write(2): the cause of a -1 travels in errno, and the test expects it
  // back as the error code.
  errno = ENOSPC;
  return -1;
}
ssize_t fails_halfway(int fd, const void* data, size_t size) {
  // Really writes the first half, 2048 of the 4096 bytes, so the failure comes with partial data
  // already on disk.
  if (calls++ == 0) return ::write(fd, data, size / 2);
  errno = EIO;
  return -1;
}
// Zero is neither progress nor an error with a cause. It has to end the write as an I/O error,
// since retrying it would never finish.
ssize_t takes_nothing(int, const void*, size_t) { return 0; }
// One byte at a time, and every other call is interrupted before it writes anything.
ssize_t short_and_interrupted(int fd, const void* data, size_t size) {
  if (calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, data, size > 0 ? 1 : 0);
}

TEST(AtomicFile, a_failed_write_keeps_the_old_file_and_leaves_no_temporary_file) {
  struct Case {
    const char* label;
    WriteFn writer;
    std::errc error;
  } cases[] = {
      {"disk full at once", fails_at_once, std::errc::no_space_on_device},
      {"fails halfway", fails_halfway, std::errc::io_error},
      {"a write that takes nothing", takes_nothing, std::errc::io_error},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so a leftover can be blamed on the case that made it.
    TempDir tmp;
    fs::path file = tmp.path() / "settings.json";
    std::ofstream(file) << "old";
    // `fails_halfway` tells its first call from later ones by this counter, so it has to start
    // from 0 in every case.
    calls = 0;
    auto r = write_file_atomically(file, std::string(4096, 'n'), 0644, c.writer);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), std::make_error_code(c.error)) << c.label;
    EXPECT_EQ(read_file(file), "old") << c.label;
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"}) << c.label;
  }
}

TEST(AtomicFile, short_and_interrupted_writes_are_resumed_until_everything_is_written) {
  TempDir tmp;
  fs::path file = tmp.path() / "f";
  calls = 0;
  ASSERT_TRUE(write_file_atomically(file, "abcdef", 0644, short_and_interrupted));
  EXPECT_EQ(read_file(file), "abcdef");
  // Each of the six bytes costs one interrupted call and one that writes: 6 * 2 = 12. The count
  // also shows that nothing is called after the last byte.
  EXPECT_EQ(calls, 12);
}

TEST(AtomicFile, failures_of_the_folder_or_the_rename_are_reported_and_change_nothing) {
  TempDir tmp;
  // No folder: nothing is created.
  auto missing = write_file_atomically(tmp.path() / "no" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(fs::exists(tmp.path() / "no"));
  // A folder in the way of the rename: it stays, and the temporary file goes.
  fs::create_directories(tmp.path() / "d" / "inner");
  // A file cannot be renamed over a folder, so this fails at the last step, after the data was
  // written.
  auto onto_folder = write_file_atomically(tmp.path() / "d", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "d" / "inner"));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"d"});
  // Joining an empty name leaves a path that ends in a slash and names no file.
  EXPECT_FALSE(write_file_atomically(tmp.path() / "", "x"));
}

TEST(AtomicFile, permissions_of_the_old_file_are_kept_and_links_are_replaced) {
  TempDir tmp;
  // The mask is fixed so the modes are predictable, and put back afterwards because it belongs to
  // the whole process. A new file gets 0666 without 022, which is 0644, while 0600 loses nothing.
  mode_t saved = ::umask(022);
  fs::path fresh = tmp.path() / "fresh";
  ASSERT_TRUE(write_file_atomically(fresh, "1", 0666));
  EXPECT_EQ(mode_of(fresh), 0644u);
  ASSERT_TRUE(write_file_atomically(tmp.path() / "private", "1", 0600));
  EXPECT_EQ(mode_of(tmp.path() / "private"), 0600u);
  ::umask(saved);

  fs::path kept = tmp.path() / "kept";
  std::ofstream(kept) << "old";
  ::chmod(kept.c_str(), 0640);
  // The mode argument counts for new files only: the old file's 0640 wins over the 0666 passed
  // here.
  ASSERT_TRUE(write_file_atomically(kept, "new", 0666));
  EXPECT_EQ(mode_of(kept), 0640u);
  EXPECT_EQ(read_file(kept), "new");

  fs::path target = tmp.path() / "target", link = tmp.path() / "link";
  std::ofstream(target) << "target";
  fs::create_symlink(target, link);
  // The new file takes the place of the link's own name, so the link is gone and the file it
  // pointed to keeps its text.
  ASSERT_TRUE(write_file_atomically(link, "replaced"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "replaced");
  EXPECT_EQ(read_file(target), "target");
}

TEST(AtomicFile, two_writers_at_once_never_leave_a_mixed_or_partial_file) {
  TempDir tmp;
  fs::path file = tmp.path() / "shared.json";
  // Each text is one repeated letter, so any mixture or shortened version differs from both.
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  // The file must be there before the reader starts, because the reader counts anything but the
  // two full texts as a failure.
  ASSERT_TRUE(write_file_atomically(file, a));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 40; ++i)
      if (!write_file_atomically(file, text)) ++failures;
  };
  std::thread reader([&] {
    while (!done) {
      std::string seen = read_file(file);
      if (seen != a && seen != b) ++failures;
    }
  });
  // Threads copy their arguments; the reference wrappers hand over the strings themselves, which
  // outlive both threads.
  std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
  first.join();
  second.join();
  // Set only after both writers are done, so the reader keeps checking through all 80 writes.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  std::string last = read_file(file);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"shared.json"});
}

}  // namespace
}  // namespace core
