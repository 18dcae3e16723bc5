#include "update/metadata.hpp"

#include <gtest/gtest.h>

#include "update/sources.hpp"

namespace update {
namespace {

TEST(ReleaseMetadata, EmptyObjectTakesEveryDefault) {
  auto m = parse_release_metadata(" {} \n");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->release_version, "");
  EXPECT_EQ(m->build_version, 0u);
  EXPECT_TRUE(m->compatibility.compatible_with_older_versions);
  EXPECT_EQ(m->compatibility.min_compatible_version, "0.0.0");
  EXPECT_FALSE(m->auto_upgrade);
  EXPECT_TRUE(m->artifacts.empty());
  EXPECT_FALSE(build_check_payload(*m));
}

TEST(ReleaseMetadata, RefusesWhatIsPresentButWrong) {
  struct Case {
    const char* doc;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"notes": null})", "notes"},
      {R"({"releaseVersion": "1", "version": "1"})", "releaseVersion"},
      {R"({"autoUpgrade": true, "auto_upgrade": true})", "autoUpgrade"},
      {R"({"a": 1, "a": 2})", "duplicate key \"a\""},
      {R"({"artifacts": [{"md5": "x", "md5": "y"}]})", "duplicate key \"md5\""},
      {R"({"compatibility": null})", "compatibility"},
      {R"({"compatibility": {"notice": "a", "notice": "b"}})", "duplicate"},
      {R"({"compatibility": {"minCompatibleVersion": "1", "min_compatible_version": "2"}})",
       "minCompatibleVersion"},
      {R"({"mirrors": [{"priority": 1}]})", "baseUrl"},
      {R"({"mirrors": [{"baseUrl": "x", "priority": -1}]})", "buildVersion must be a positive integer"},
      {R"({"buildVersion": 1.5})", "buildVersion must be a positive integer"},
      {R"({"buildVersion": ""})", "buildVersion string must be an integer"},
      {R"({"buildVersion": "-1"})", "buildVersion string must be an integer"},
      {R"({"buildVersion": true})", "buildVersion unsupported type: true"},
      {R"({"artifacts": [{"size": ""}]})", "size string must be an integer"},
      {R"({"artifacts": null})", "artifacts"},
      {R"({} trailing)", ""},
      {R"([1])", "object"},
  };
  for (const auto& c : cases) {
    auto m = parse_release_metadata(c.doc);
    ASSERT_FALSE(m) << c.doc;
    EXPECT_NE(m.error().message.find(c.error_part), std::string::npos) << c.doc << " -> " << m.error();
  }
}

TEST(ReleaseMetadata, LooseIntegersAndAliases) {
  auto m = parse_release_metadata(R"({
    "version": " 2.0.0 ", "buildVersion": " +007 ", "auto_upgrade": true,
    "compatibility": {"min_compatible_version": "3.0.0"}, "extra": {"ignored": [1, 2]},
    "artifacts": [{"fileName": "x.dmg", "size": "1048576", "md5": null}],
    "mirrors": [{"baseUrl": "", "priority": "2"}]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->build_version, 7u);
  EXPECT_TRUE(m->auto_upgrade);
  EXPECT_EQ(m->compatibility.min_compatible_version, "3.0.0");
  EXPECT_TRUE(m->compatibility.compatible_with_older_versions);
  EXPECT_EQ(m->artifacts.at(0).size, 1048576u);
  EXPECT_EQ(m->mirrors.at(0).priority, 2u);
  EXPECT_EQ(deserialize_u64_loose(nullptr).value(), 0u);
  EXPECT_EQ(deserialize_option_u64_loose(nullptr).value(), std::nullopt);
}

TEST(UpdateCheckPayload, PicksVersionNotesAndArtifact) {
  auto m = parse_release_metadata(R"({"baseVersion": "2.0.0", "notes": "  ", "content": " fixes \n",
    "artifacts": [{"fileName": "Halvon.dmg"}]})");
  ASSERT_TRUE(m);
  auto p = build_check_payload(*m);
  ASSERT_TRUE(p);
  auto j = to_json(*p);
  EXPECT_EQ(j["version"], "2.0.0");
  EXPECT_EQ(j["baseVersion"], "2.0.0");
  EXPECT_EQ(j["notes"], "fixes");
  EXPECT_EQ(j["artifactPath"], "Halvon.dmg");
  EXPECT_EQ(j["compatibility"]["minCompatibleVersion"], "0.0.0");

  auto bare = parse_release_metadata(R"({"releaseVersion": "1.0.0"})");
  auto q = to_json(*build_check_payload(*bare));
  EXPECT_EQ(q["notes"], "该版本暂无详细更新说明。");
  EXPECT_TRUE(q["artifactPath"].is_null());
  EXPECT_EQ(q.size(), 8u);
}

}  // namespace
}  // namespace update
