/*
 * Runs the renderer's file functions against a real temporary tree and checks which paths they
 * open, refuse or copy. Every test starts from the fixture's folders with HOME pointed inside
 * them, gives read grants through the shared state object, and then compares results or exact
 * error texts. Grants come first because reads without one are denied. Later tests cover size
 * limits with a memory bound, pipes, and a folder swapped with a link while it is being read.
 */
#include "attachments/renderer_fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/json_bytes.hpp"
#include "core/renderer_fs_grant.hpp"
#include "support/scoped_env.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;

class RendererFs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; removing the folder
    // first clears what an aborted run with the same id left.
    root_ = fs::temp_directory_path() / ("att-rfs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "a" / "b" / "c");
    // The name `bc` begins with `b`, so a grant on `a/b` that was compared as plain text would
    // wrongly cover this folder too.
    fs::create_directories(root_ / "a" / "bc");
    std::ofstream(root_ / "a" / "b" / "c" / "d.txt") << "deep";
    std::ofstream(root_ / "a" / "bc" / "x.txt") << "x";
    std::ofstream(root_ / "a" / "b" / "f.txt") << "f";
    home_.emplace("HOME", (root_ / "home").c_str());
  }
  void TearDown() override {
    home_.reset();
    fs::remove_all(root_);
  }
  std::string p(const char* rel) { return (root_ / rel).string(); }

  fs::path root_;
  // Optional so that it can be built in SetUp, once the folder exists, and destroyed in TearDown
  // before that folder is deleted.
  std::optional<halvon_test::ScopedEnv> home_;
  core::AppState state_{nullptr};
};

TEST_F(RendererFs, grants_exact_and_recursive) {
  EXPECT_EQ(renderer_fs_read_text_file(state_, p("a/b/f.txt")).error(), "renderer fs access denied");
  // A grant that is not recursive covers the folder itself: it can be listed, but a file in it
  // stays denied until the recursive grant below.
  ASSERT_TRUE(core::grant_renderer_read_path(state_, p("a/b"), false));
  EXPECT_TRUE(renderer_fs_read_dir(state_, p("a/b")));
  EXPECT_EQ(renderer_fs_read_text_file(state_, p("a/b/f.txt")).error(), "renderer fs access denied");
  ASSERT_TRUE(core::grant_renderer_read_path(state_, p("a/b"), true));
  // Spaces around the path are trimmed before it is checked, and the recursive grant reaches two
  // levels down.
  EXPECT_EQ(*renderer_fs_read_text_file(state_, "  " + p("a/b/c/d.txt") + " "), "deep");
  EXPECT_EQ(renderer_fs_read_text_file(state_, p("a/bc/x.txt")).error(), "renderer fs access denied");
  // Inside the grant a missing file answers false. Outside it the same question is denied, so the
  // answer does not reveal what exists there.
  EXPECT_EQ(*renderer_fs_exists(state_, p("a/b/missing")), false);
  EXPECT_EQ(renderer_fs_exists(state_, p("a/bc/missing")).error(), "renderer fs access denied");
  // Here the parent folder `no` is missing as well, so the path cannot be resolved and the result
  // is an error, not false.
  EXPECT_TRUE(renderer_fs_exists(state_, p("a/b/no/such"))
                  .error()
                  .message.starts_with("resolve path parent failed: "));
  EXPECT_EQ(renderer_fs_stat(state_, "   ").error(), "path is required");
  EXPECT_EQ((*renderer_fs_stat(state_, p("a/b/f.txt")))["size"], 1);
}

TEST_F(RendererFs, copies_only_into_app_folders_and_never_through_a_link) {
  ASSERT_TRUE(core::grant_renderer_read_path(state_, p("a"), true));
  // The recursive read grant covers `a`, yet it gives no right to write there.
  EXPECT_EQ(renderer_fs_copy_file(state_, p("a/b/f.txt"), p("a/copy.txt")).error(),
            "renderer fs write access denied");
  // The app folder lies under the redirected HOME. It takes copies, and is read back below,
  // without a grant of its own.
  auto app = root_ / "home" / ".halvon-test";
  fs::create_directories(app);
  auto target = (app / "copy.txt").string();
  EXPECT_TRUE(renderer_fs_copy_file(state_, p("a/b/f.txt"), target));
  // A second copy onto the same regular file replaces it: "f" becomes "deep".
  EXPECT_TRUE(renderer_fs_copy_file(state_, p("a/b/c/d.txt"), target));
  EXPECT_EQ(*renderer_fs_read_text_file(state_, target), "deep");
  // A link in the app folder: pointing out of it, the resolved target is outside the write
  // roots; pointing inside, the link itself is refused. Neither target changes.
  fs::create_symlink(root_ / "a" / "bc" / "x.txt", app / "out-link.txt");
  EXPECT_EQ(renderer_fs_copy_file(state_, p("a/b/f.txt"), (app / "out-link.txt").string()).error(),
            "renderer fs write access denied");
  std::ofstream(app / "kept.txt") << "kept";
  fs::create_symlink(app / "kept.txt", app / "in-link.txt");
  EXPECT_EQ(renderer_fs_copy_file(state_, p("a/b/f.txt"), (app / "in-link.txt").string()).error(),
            "copy file failed: target is a symbolic link");
  // Both sources held "f", so that text in either file would mean a copy had gone through its
  // link.
  for (auto [file, text] : {std::pair{root_ / "a" / "bc" / "x.txt", "x"}, {app / "kept.txt", "kept"}}) {
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
  }
}

TEST_F(RendererFs, image_data_urls) {
  ASSERT_TRUE(core::grant_renderer_read_path(state_, root_.string(), true));
  std::ofstream(root_ / "a.png") << "PNG";
  std::ofstream(root_ / "a.txt") << "t";
  // The three letters are no real image, so the type comes from the extension. The bytes 50 4E 47
  // encode to UE5H without padding.
  EXPECT_EQ(*read_image_data_url(state_, p("a.png"), std::nullopt), "data:image/png;base64,UE5H");
  // A type given by the caller wins over the extension, and its parameters after the semicolon are
  // dropped.
  EXPECT_EQ(*read_image_data_url(state_, p("a.png"), std::string("image/webp; q=1")),
            "data:image/webp;base64,UE5H");
  EXPECT_EQ(read_image_data_url(state_, p("a.txt"), std::nullopt).error(), "unsupported image file");
  {
    std::ofstream big(root_ / "big.jpg");
    // Writing one byte at offset kMaxPreviewImageBytes makes the file one byte longer than the
    // limit without writing the rest. The block closes the stream, so the full size is on disk
    // before the check.
    big.seekp(static_cast<std::streamoff>(kMaxPreviewImageBytes));
    big.put('x');
  }
  EXPECT_EQ(read_image_data_url(state_, p("big.jpg"), std::nullopt).error(), "image is too large to preview");
  // Cut to exactly the limit the file is accepted, so the bound is inclusive.
  fs::resize_file(root_ / "big.jpg", kMaxPreviewImageBytes);
  EXPECT_TRUE(read_image_data_url(state_, p("big.jpg"), std::nullopt));
}

// The process's peak resident memory so far, in bytes.
std::uint64_t peak_resident_bytes() {
  // The kernel reports this figure in kB: a line with 5120 kB gives 5120 * 1024 = 5242880 bytes.
  // The number parser skips the leading blanks and stops at the unit.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

TEST_F(RendererFs, large_files_are_refused_before_they_are_read_and_bytes_stay_compact) {
  ASSERT_TRUE(core::grant_renderer_read_path(state_, root_.string(), true));
  {
    std::ofstream big(root_ / "big.bin", std::ios::binary);
    std::string chunk(1 << 20, 'z');
    // Sixty chunks of 1048576 bytes make the 62914560 bytes named in the expected error.
    for (int i = 0; i < 60; ++i) big << chunk;
  }
  std::string small(3 << 20, '\0');
  // Multiplying by 7 runs through all 256 byte values, zero and those above 127 included. Byte 37
  // is 259 mod 256 = 3.
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<char>(i * 7);
  std::ofstream(root_ / "small.bin", std::ios::binary) << small;

  // The peak never falls, so the baseline is taken before the refused reads. Loading the 60 MiB
  // file even briefly would push the difference over the 40 MiB bound.
  auto before = peak_resident_bytes();
  auto refused = renderer_fs_read_file(state_, p("big.bin"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, core::ErrorCode::invalid_argument);
  EXPECT_EQ(refused.error().message, "read file failed: file is too large (62914560 bytes, at most " +
                                         std::to_string(kMaxRendererReadBytes) + ")");
  EXPECT_TRUE(renderer_fs_read_text_file(state_, p("big.bin"))
                  .error()
                  .message.starts_with("read text file failed: file is too large"));
  // 3 MB read and written as its array of numbers: the bytes, one copy, and the text.
  auto answer = core::dump_answer(*renderer_fs_read_file(state_, p("small.bin")));
  EXPECT_LT(peak_resident_bytes() - before, std::uint64_t{40} << 20);
  // Parsing comes after the memory check because it builds one JSON value per byte, which would
  // count towards the peak.
  auto parsed = nlohmann::json::parse(answer);
  ASSERT_EQ(parsed.size(), small.size());
  EXPECT_EQ(parsed[0], 0);
  EXPECT_EQ(parsed[1], 7);
  EXPECT_EQ(parsed[37], (37 * 7) % 256);
}

TEST_F(RendererFs, non_regular_files_are_refused_without_waiting) {
  ASSERT_TRUE(core::grant_renderer_read_path(state_, root_.string(), true));
  ASSERT_EQ(::mkfifo(p("a/pipe").c_str(), 0600), 0);
  // Nobody ever writes to the pipe: a blocking open would never come back.
  EXPECT_EQ(renderer_fs_read_file(state_, p("a/pipe")).error(), "read file failed: not a regular file");
  EXPECT_EQ(renderer_fs_read_text_file(state_, p("a/pipe")).error(),
            "read text file failed: not a regular file");
  ASSERT_EQ(::mkfifo(p("a/pipe.png").c_str(), 0600), 0);
  // The .png name gets the pipe past the extension check, so the refusal comes from the kind of
  // file.
  EXPECT_EQ(read_image_data_url(state_, p("a/pipe.png"), std::nullopt).error(), "path is not a file");
  auto stat = renderer_fs_stat(state_, p("a/pipe"));
  ASSERT_TRUE(stat);
  EXPECT_EQ((*stat)["isFile"], false);
  EXPECT_EQ(renderer_fs_read_file(state_, p("a/b")).error(), "read file failed: not a regular file");
}

// A folder inside the grant is swapped with a link out of it, over and over, while the same file
// is read through it: no read may ever answer the file outside.
TEST_F(RendererFs, a_link_swapped_in_after_the_check_never_leads_out_of_the_grant) {
  fs::create_directories(root_ / "granted" / "dir");
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "granted" / "dir" / "f.txt") << "inside";
  std::ofstream(root_ / "outside" / "f.txt") << "secret";
  fs::create_symlink(root_ / "outside", root_ / "granted" / "link");
  ASSERT_TRUE(core::grant_renderer_read_path(state_, p("granted"), true));

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Each round makes `dir` the link for a moment and then puts the real folder back. Between the
    // first two renames `dir` does not exist at all.
    auto dir = root_ / "granted" / "dir", link = root_ / "granted" / "link", tmp = root_ / "granted" / "tmp";
    while (!stop) {
      ::rename(dir.c_str(), tmp.c_str());
      ::rename(link.c_str(), dir.c_str());
      ::rename(dir.c_str(), link.c_str());
      ::rename(tmp.c_str(), dir.c_str());
    }
  });
  // Failed reads are expected while the names move, so just the answers carrying the outside text
  // are counted.
  int outside = 0;
  for (int i = 0; i < 2000; ++i) {
    for (auto* read : {&renderer_fs_read_file, &renderer_fs_read_text_file}) {
      auto got = (*read)(state_, p("granted/dir/f.txt"));
      // One function answers text, the other dumps as an array of numbers; the list spells
      // "secret" in byte values.
      if (got && (*got == "secret" || core::dump_answer(*got) == "[115,101,99,114,101,116]")) ++outside;
    }
  }
  // The flag must be set before the join, or the swapper would loop forever.
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace attachments
