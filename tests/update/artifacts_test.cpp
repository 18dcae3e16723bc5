/*
 * Checks how the place of an installer is worked out from release metadata: which references a
 * download may try and in what order, and how one reference resolves against the location of the
 * metadata itself. The inputs are literal texts, so the cases need no server.
 */
#include "update/artifacts.hpp"

#include <gtest/gtest.h>

namespace update {
namespace {

TEST(ArtifactRefs, MirrorsInPriorityOrderThenPaths) {
  auto m = parse_release_metadata(R"({"mirrors": [
      {"baseUrl": "https://m5/", "priority": 5}, {"baseUrl": "https://m1a", "priority": 1},
      {"baseUrl": " ", "priority": 0}, {"baseUrl": "https://m1b/", "priority": "1"},
      {"baseUrl": "https://m1a", "priority": 9}],
    "artifacts": [{"objectKey": "/rel/x.dmg", "relativePath": "https://m1a/rel/x.dmg", "fileName": " x.dmg "}]})");
  ASSERT_TRUE(m) << m.error();
  auto refs = artifact_download_refs(*m, m->artifacts[0]);
  // Priority 1 comes first whether written as 1 or "1", and equal priorities keep their order in
  // the metadata. The blank mirror is skipped, and the relativePath repeats the first mirror URL,
  // so it is listed once.
  std::vector<std::string> want{"https://m1a/rel/x.dmg", "https://m1b/rel/x.dmg", "https://m5/rel/x.dmg",
                                "x.dmg"};
  EXPECT_EQ(refs, want);

  auto blank = parse_release_metadata(R"({"mirrors": [{"baseUrl": "https://m"}],
    "artifacts": [{"objectKey": " ", "relativePath": "", "fileName": null}]})");
  // A mirror alone yields nothing: a blank, empty or null path counts as absent.
  EXPECT_TRUE(artifact_download_refs(*blank, blank->artifacts[0]).empty());
}

TEST(ArtifactRefs, ResolutionNextToTheMetadata) {
  struct Case {
    const char* meta;
    const char* ref;
    bool is_url;
    const char* want;
  };
  // "release/x.dmg" stays below the metadata's folder for a URL, but a local file resolves it
  // beside that folder. An upper-case scheme is taken as a relative path, and a lone "%" survives
  // decoding.
  const Case cases[] = {
      {"https://h/app/meta/update-meta-mac.json", "release/x.dmg", true, "https://h/app/meta/release/x.dmg"},
      {"https://h/app/meta/update-meta-mac.json", "./x.dmg", true, "https://h/app/meta/x.dmg"},
      {"https://h/app/meta/update-meta-mac.json", "/files/x.dmg", true, "https://h/files/x.dmg"},
      {"https://h/app/meta/update-meta-mac.json", "HTTPS://o/x.dmg", true,
       "https://h/app/meta/HTTPS://o/x.dmg"},
      {"/srv/meta/update-meta-mac.json", "x.dmg", false, "/srv/meta/x.dmg"},
      {"/srv/meta/update-meta-mac.json", "release/x.dmg", false, "/srv/release/x.dmg"},
      {"/srv/meta/update-meta-mac.json", "/abs/x.dmg", false, "/abs/x.dmg"},
      {"x", "file:///Users/a/My%20Image.dmg", false, "/Users/a/My Image.dmg"},
      {"x", "file://file:///a/%E4%B8%AD.dmg%", false, "/a/中.dmg%"},
  };
  for (const auto& c : cases) {
    auto r = resolve_reference(c.meta, c.ref);
    EXPECT_EQ(r.is_url, c.is_url) << c.ref;
    EXPECT_EQ(r.value, c.want) << c.ref;
  }
}

TEST(ArtifactRefs, LocalInstallerNeedsADigest) {
  auto r = resolve_or_download_artifact("/srv/meta/m.json", "x.dmg", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no sha256 or md5"), std::string::npos);
  auto refs = resolve_or_download_artifact_refs("/srv/meta/m.json", {}, {});
  EXPECT_EQ(refs.error(), "update metadata has no artifact path");
}

}  // namespace
}  // namespace update
