// The join of the parallel mode with and without the image's shadow: the shadow is named only
// when it and every segment file are whole, and otherwise the segment files are copied as they are.
#include <gtest/gtest.h>

#include <fstream>

#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "update/download_parts.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;
using halvon_test::read_file;

std::vector<fs::path> names_in(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class SegmentJoinTest : public ::testing::Test {
 protected:
  // Three segments of "aaaa", "bbbb", "cc" on disk, and a shadow made for their ten bytes.
  void SetUp() override {
    for (std::size_t i = 0; i < plan.size(); ++i)
      std::ofstream(segment_path(partial, i), std::ios::binary) << pieces[i];
  }

  const std::vector<SegmentPlan> plan{{0, 3}, {4, 7}, {8, 9}};
  const std::vector<std::string> pieces{"aaaa", "bbbb", "cc"};
  halvon_test::TempDir dir;
  fs::path partial = dir.path() / "image.dmg.part";
};

TEST_F(SegmentJoinTest, the_shadow_becomes_the_partial_file_only_when_everything_is_whole) {
  // {what the shadow was given, how segment 1 is changed on disk, the partial file after the join}.
  // The shadow is given other letters than the segment files, so the result shows which was used.
  struct Case {
    std::string shadow;
    std::string segment1;
    std::string joined;
  };
  const Case cases[] = {
      {"AAAABBBBCC", "bbbb", "AAAABBBBCC"},  // whole: named, nothing copied
      {"AAAABBBBC", "bbbb", "aaaabbbbcc"},   // the shadow misses a byte: copied
      {"AAAABBBBCC", "bb", "aaaabbcc"},      // a segment file is short: copied as it is
  };
  for (const auto& c : cases) {
    SetUp();
    std::ofstream(segment_path(partial, 1), std::ios::binary | std::ios::trunc) << c.segment1;
    ImageShadow shadow(partial, 10);
    ASSERT_TRUE(shadow.usable());
    shadow.write(0, c.shadow.data(), c.shadow.size());
    ASSERT_TRUE(merge_segments(partial, plan, &shadow)) << c.joined;
    EXPECT_EQ(read_file(partial), c.joined);
    EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{"image.dmg.part"}) << c.joined;
    fs::remove(partial);
  }
}

TEST_F(SegmentJoinTest, a_missing_segment_file_fails_the_join_as_the_copy_does) {
  const std::string whole = "aaaabbbbcc";
  for (bool with_shadow : {true, false}) {
    SetUp();
    fs::remove(segment_path(partial, 1));
    ImageShadow shadow(partial, 10);
    shadow.write(0, whole.data(), whole.size());
    auto joined = merge_segments(partial, plan, with_shadow ? &shadow : nullptr);
    ASSERT_FALSE(joined);
    EXPECT_TRUE(joined.error().message.starts_with("open segment file failed: ")) << joined.error().message;
    // The segments after the failure stay, as the copy leaves them.
    EXPECT_EQ(names_in(dir.path()), (std::vector<fs::path>{"image.dmg.part", "image.dmg.part.seg-2"}));
    fs::remove(partial);
  }
}

TEST_F(SegmentJoinTest, a_shadow_never_named_leaves_no_file) {
  {
    ImageShadow shadow(partial, 10);
    ASSERT_TRUE(shadow.usable());
    shadow.write(0, "0123456789", 10);
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<fs::path>{"image.dmg.part.seg-0", "image.dmg.part.seg-1", "image.dmg.part.seg-2"}));
}

}  // namespace
}  // namespace update
