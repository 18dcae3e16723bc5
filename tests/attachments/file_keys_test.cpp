/*
 * Checks when FileContentKeys may answer with a remembered MD5 key and when it has to read the
 * file again. The tests write real files but pass the time of each question themselves, so no test
 * has to wait for a change to settle. The counter hashes() tells the two kinds of answer apart,
 * since the key alone would be right in both.
 */
#include "attachments/file_keys.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "attachments/sources.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("att-keys-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  // The error code overload keeps a failed cleanup from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, const std::string& content) {
  // Rewrites an existing file in place; the rename case below covers a file that is swapped for
  // another.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// The first hash is made at about the time of the write, when a second write could still leave the
// same timestamp. The hash at t + 5s comes late enough to be kept, so the questions at 6, 7 and 8
// seconds leave the counter at 2.
TEST(FileContentKeys, unchanged_file_is_not_read_again_once_its_last_change_is_settled) {
  TempDir dir;
  auto file = (dir.path / "a.txt").string();
  write(file, "first content");
  FileContentKeys keys;
  auto t = FileContentKeys::Clock::now();
  EXPECT_EQ(keys.key_of(file, t), md5_hex_from_bytes("first content"));
  EXPECT_EQ(keys.hashes(), 1u);
  // Hashed right after it was written: the next ask may not trust the remembered key.
  EXPECT_EQ(keys.key_of(file, t + 5s), md5_hex_from_bytes("first content"));
  EXPECT_EQ(keys.hashes(), 2u);
  // Hashed well after the last change: remembered from now on.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(keys.key_of(file, t + 6s + i * 1s), md5_hex_from_bytes("first content"));
  EXPECT_EQ(keys.hashes(), 2u);
}

TEST(FileContentKeys, a_caller_that_needs_the_bytes_gets_them_from_the_read_that_hashes) {
  TempDir dir;
  auto file = (dir.path / "b.txt").string();
  // Larger than one read block, so the key covers every block read into the buffer.
  std::string content;
  // 600 << 10 is 614400 bytes, and the numbered lines make blocks differ, so a lost or swapped
  // block would change the key.
  for (int i = 0; content.size() < (std::size_t{600} << 10); ++i)
    content += "line " + std::to_string(i) + "\n";
  write(file, content);
  FileContentKeys keys;
  auto t = FileContentKeys::Clock::now();
  std::optional<std::string> bytes;
  EXPECT_EQ(keys.key_of(file, t, &bytes), md5_hex_from_bytes(content));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, content);
  EXPECT_EQ(keys.hashes(), 1u);
  // Remembered: no read, so nothing in `bytes`; the caller reads the file itself if it must.
  EXPECT_EQ(keys.key_of(file, t + 10s), md5_hex_from_bytes(content));
  // The key was hashed again at t + 10s and is now remembered. The optional still holds the
  // content from the first call, so finding it empty shows that it is cleared even when no read
  // takes place.
  EXPECT_EQ(keys.key_of(file, t + 11s, &bytes), md5_hex_from_bytes(content));
  EXPECT_FALSE(bytes);
  EXPECT_EQ(keys.hashes(), 2u);
  // A failed read leaves nothing behind either.
  auto missing = keys.key_of((dir.path / "gone.txt").string(), t, &bytes);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(bytes);
}

// The changes build on each other in this order, and content is what the file holds after each
// one. The last moves just the time and still costs a new hash, because the bytes are not known to
// be the same until they are read.
TEST(FileContentKeys, any_change_to_the_file_is_hashed_afresh) {
  TempDir dir;
  auto file = dir.path / "b.txt";
  struct Change {
    const char* what;
    std::function<void()> apply;
    const char* content;
  } changes[] = {
      {"rewritten with the same size", [&] { write(file, "SECOND"); }, "SECOND"},
      {"appended to", [&] { std::ofstream(file, std::ios::app) << "+more"; }, "SECOND+more"},
      {"replaced by a rename",
       [&] {
         write(dir.path / "new.txt", "renamed in");
         fs::rename(dir.path / "new.txt", file);
       },
       "renamed in"},
      {"only touched", [&] { fs::last_write_time(file, fs::last_write_time(file) + 1h); }, "renamed in"},
  };
  write(file, "second");
  // Back-dated, so that the same-size rewrite below moves the time even within one clock tick.
  fs::last_write_time(file, fs::last_write_time(file) - 1h);
  FileContentKeys keys;
  // Ten seconds ahead, so the first key already counts as settled. Without that a new hash could
  // come from the key's age and not from the change.
  auto t = FileContentKeys::Clock::now() + 10s;
  ASSERT_EQ(keys.key_of(file.string(), t), md5_hex_from_bytes("second"));
  std::size_t hashes = keys.hashes();
  for (const auto& c : changes) {
    c.apply();
    t += 10s;
    EXPECT_EQ(keys.key_of(file.string(), t), md5_hex_from_bytes(c.content)) << c.what;
    // Exactly one more hash for each change.
    EXPECT_EQ(keys.hashes(), ++hashes) << c.what;
  }
}

TEST(FileContentKeys, a_missing_file_is_an_error_and_a_full_map_starts_over) {
  TempDir dir;
  // Room for two keys. The third file finds the map full and empties it, so afterwards "3" is
  // remembered while "1" has to be hashed again, which takes the counter from 3 to 4. The failed
  // question before them is not counted.
  FileContentKeys keys(2);
  auto missing = keys.key_of((dir.path / "gone.txt").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, core::ErrorCode::not_found);
  EXPECT_TRUE(missing.error().message.starts_with("read attachment metadata failed: "));
  auto t = FileContentKeys::Clock::now() + 10s;
  for (const char* n : {"1", "2", "3"}) {
    write(dir.path / n, n);
    EXPECT_EQ(keys.key_of((dir.path / n).string(), t), md5_hex_from_bytes(n));
  }
  EXPECT_EQ(keys.key_of((dir.path / "3").string(), t), md5_hex_from_bytes("3"));
  EXPECT_EQ(keys.hashes(), 3u);
  EXPECT_EQ(keys.key_of((dir.path / "1").string(), t), md5_hex_from_bytes("1"));
  EXPECT_EQ(keys.hashes(), 4u);
}

}  // namespace
}  // namespace attachments
