#include "attachments/renderer_fs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/renderer_fs_grant.hpp"
#include "support/scoped_env.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;

class RendererFs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("att-rfs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "a" / "b" / "c");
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
  std::optional<halvon_test::ScopedEnv> home_;
  core::AppState state_{nullptr};
};

TEST_F(RendererFs, grants_exact_and_recursive) {
  EXPECT_EQ(renderer_fs_read_text_file(state_, p("a/b/f.txt")).error(), "renderer fs access denied");
  ASSERT_TRUE(core::grant_renderer_read_path(state_, p("a/b"), false));
  EXPECT_TRUE(renderer_fs_read_dir(state_, p("a/b")));
  EXPECT_EQ(renderer_fs_read_text_file(state_, p("a/b/f.txt")).error(), "renderer fs access denied");
  ASSERT_TRUE(core::grant_renderer_read_path(state_, p("a/b"), true));
  EXPECT_EQ(*renderer_fs_read_text_file(state_, "  " + p("a/b/c/d.txt") + " "), "deep");
  EXPECT_EQ(renderer_fs_read_text_file(state_, p("a/bc/x.txt")).error(), "renderer fs access denied");
  EXPECT_EQ(*renderer_fs_exists(state_, p("a/b/missing")), false);
  EXPECT_EQ(renderer_fs_exists(state_, p("a/bc/missing")).error(), "renderer fs access denied");
  EXPECT_TRUE(renderer_fs_exists(state_, p("a/b/no/such"))
                  .error()
                  .message.starts_with("resolve path parent failed: "));
  EXPECT_EQ(renderer_fs_stat(state_, "   ").error(), "path is required");
  EXPECT_EQ((*renderer_fs_stat(state_, p("a/b/f.txt")))["size"], 1);
}

TEST_F(RendererFs, copies_only_into_app_folders_and_never_through_a_link) {
  ASSERT_TRUE(core::grant_renderer_read_path(state_, p("a"), true));
  EXPECT_EQ(renderer_fs_copy_file(state_, p("a/b/f.txt"), p("a/copy.txt")).error(),
            "renderer fs write access denied");
  auto app = root_ / "home" / ".halvon-test";
  fs::create_directories(app);
  auto target = (app / "copy.txt").string();
  EXPECT_TRUE(renderer_fs_copy_file(state_, p("a/b/f.txt"), target));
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
  for (auto [file, text] : {std::pair{root_ / "a" / "bc" / "x.txt", "x"}, {app / "kept.txt", "kept"}}) {
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
  }
}

TEST_F(RendererFs, image_data_urls) {
  ASSERT_TRUE(core::grant_renderer_read_path(state_, root_.string(), true));
  std::ofstream(root_ / "a.png") << "PNG";
  std::ofstream(root_ / "a.txt") << "t";
  EXPECT_EQ(*read_image_data_url(state_, p("a.png"), std::nullopt), "data:image/png;base64,UE5H");
  EXPECT_EQ(*read_image_data_url(state_, p("a.png"), std::string("image/webp; q=1")),
            "data:image/webp;base64,UE5H");
  EXPECT_EQ(read_image_data_url(state_, p("a.txt"), std::nullopt).error(), "unsupported image file");
  {
    std::ofstream big(root_ / "big.jpg");
    big.seekp(static_cast<std::streamoff>(kMaxPreviewImageBytes));
    big.put('x');
  }
  EXPECT_EQ(read_image_data_url(state_, p("big.jpg"), std::nullopt).error(), "image is too large to preview");
  fs::resize_file(root_ / "big.jpg", kMaxPreviewImageBytes);
  EXPECT_TRUE(read_image_data_url(state_, p("big.jpg"), std::nullopt));
}

}  // namespace
}  // namespace attachments
