#include "update/sources.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/loopback_http.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "update/log.hpp"

namespace update {
namespace {

using halvon_test::ScopedEnv;

TEST(MetadataSources, PlatformSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/a/update-meta-win.json", "https://h/a/update-meta-mac.json"},
      {"https://h/a/update-meta.json", "https://h/a/update-meta-mac.json"},
      {" https://h/a/update-meta-mac.json ", "https://h/a/update-meta-mac.json"},
      {"https://h/a/meta.JSON", "https://h/a/meta.JSON-mac"},
      {"https://h/a/meta.json?x=1", "https://h/a/meta.json?x=1-mac"},
      {"   ", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(with_platform_meta_suffix(in), out) << in;
}

struct AddressCase {
  MetadataSettings built;
  std::vector<std::pair<const char*, const char*>> env;
  std::vector<std::string> expected;  // empty: the configuration error
};

TEST(MetadataSources, AddressList) {
  const char* vars[] = {"HALVON_UPDATE_METADATA_URL",
                        "HALVON_OSS_ENDPOINT",
                        "OSSEndpoint",
                        "HALVON_OSS_BUCKET_NAME",
                        "OSSBucketName",
                        "HALVON_OSS_UPDATE_META_KEY",
                        "OSSUpdateMetaKey",
                        "HALVON_UPDATE_METADATA_FALLBACK_URLS"};
  const AddressCase cases[] = {
      {{"https://built/m.json", "", "", "", ""},
       {{"HALVON_UPDATE_METADATA_URL", "https://env/x.json"}},
       {"https://built/m-mac.json"}},
      {{},
       {{"HALVON_UPDATE_METADATA_URL", "   "},
        {"HALVON_OSS_ENDPOINT", "oss.example"},
        {"OSSBucketName", "b1"}},
       {"https://oss.example/b1/desktop/update-meta-mac.json"}},
      {{},
       {{"HALVON_OSS_ENDPOINT", "https://b1.oss.example/"}, {"HALVON_OSS_BUCKET_NAME", "b1"}},
       {"https://b1.oss.example/desktop/update-meta-mac.json"}},
      {{},
       {{"HALVON_OSS_ENDPOINT", "https://B1.oss.example"}, {"HALVON_OSS_BUCKET_NAME", "b1"}},
       {"https://B1.oss.example/desktop/update-meta-mac.json"}},
      {{},
       {{"HALVON_OSS_ENDPOINT", "https://oss.example/b1"}, {"HALVON_OSS_BUCKET_NAME", "/b1/"}},
       {"https://oss.example/b1/desktop/update-meta-mac.json"}},
      {{},
       {{"HALVON_OSS_ENDPOINT", "https://oss.example/B1"}, {"HALVON_OSS_BUCKET_NAME", "b1"}},
       {"https://oss.example/B1/b1/desktop/update-meta-mac.json"}},
      {{}, {{"HALVON_UPDATE_METADATA_FALLBACK_URLS", "https://a/m.json"}}, {}},
      {{"https://a/m.json", "", "", "", ""},
       {{"HALVON_UPDATE_METADATA_FALLBACK_URLS", "https://a/m.json, ,https://a/m-mac.json,https://b/m.json"}},
       {"https://a/m-mac.json", "https://b/m-mac.json"}},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const char* v : vars) scoped.push_back(std::make_unique<ScopedEnv>(v, nullptr));
    for (auto [k, v] : c.env) scoped.push_back(std::make_unique<ScopedEnv>(k, v));
    auto list = metadata_addresses(c.built);
    if (c.expected.empty()) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error(),
                "missing update metadata configuration; set HALVON_UPDATE_METADATA_URL or "
                "OSSEndpoint/HALVON_OSS_ENDPOINT");
    } else {
      ASSERT_TRUE(list) << list.error();
      EXPECT_EQ(*list, c.expected);
    }
  }
}

class FetchTest : public ::testing::Test {
 protected:
  halvon_test::TempDir home;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv tmp_env{"TMPDIR", home.path().c_str()};
  test_support::LoopbackHttp server;
};

TEST_F(FetchTest, StatusTextsAndFallbackOrder) {
  server.serve("/a-mac.json", {"", 503, {}});
  server.serve("/b-mac.json", {std::string(1000, 'x'), 500, {}});
  server.serve("/c-mac.json", {"not json", 200, {}});
  server.serve("/d-mac.json", {R"({"releaseVersion": "9.9.9"})", 200, {}});
  EXPECT_EQ(fetch_remote_text(server.url("/a-mac.json"), 5).error(),
            "fetch metadata failed from " + server.url("/a-mac.json") + " (status: 503 Service Unavailable)");
  EXPECT_EQ(fetch_remote_text(server.url("/b-mac.json"), 5).error(),
            "fetch metadata failed from " + server.url("/b-mac.json") +
                " (status: 500 Internal Server Error): " + std::string(300, 'x'));
  EXPECT_EQ(fetch_remote_text(server.url("/a-mac.json"), 5).error().code, core::ErrorCode::network);

  ScopedEnv url("HALVON_UPDATE_METADATA_URL", server.url("/a.json").c_str());
  ScopedEnv fallbacks(
      "HALVON_UPDATE_METADATA_FALLBACK_URLS",
      (server.url("/b.json") + "," + server.url("/c.json") + "," + server.url("/d.json")).c_str());
  auto got = fetch_update_metadata();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->second, server.url("/d-mac.json"));
  EXPECT_EQ(got->first.release_version, "9.9.9");
  EXPECT_EQ(check_for_update()["version"], "9.9.9");

  ScopedEnv only_bad("HALVON_UPDATE_METADATA_FALLBACK_URLS", server.url("/c.json").c_str());
  auto failed = fetch_update_metadata();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("parse update metadata failed from " +
                                                 server.url("/c-mac.json") + ": "));
  EXPECT_TRUE(check_for_update().is_null());
}

TEST_F(FetchTest, NothingPublishedIsOneQuietRecordButEveryFailingSourceOfAMixedListIsRecorded) {
  server.serve("/down-mac.json", {"", 503, {}});
  server.serve("/good-mac.json", {R"({"releaseVersion": "9.9.9"})", 200, {}});
  auto not_found = [&](const char* path) {
    return "fetch metadata failed from " + server.url(path) + " (status: 404 Not Found)";
  };
  const std::string down =
      "fetch metadata failed from " + server.url("/down-mac.json") + " (status: 503 Service Unavailable)";
  struct Case {
    const char* what;
    std::vector<std::string> addresses;  // the primary first, then the fallbacks
    bool quiet;
    std::optional<std::string> last_failure;  // the error; none when an address served the metadata
    std::vector<std::string> records;         // "fetch_update_metadata failed: " records, in order
  };
  const Case cases[] = {
      {"every address answers 404",
       {server.url("/missing.json"), server.url("/also-missing.json")},
       true,
       not_found("/also-missing-mac.json"),
       {}},
      {"a fallback is down",
       {server.url("/missing.json"), server.url("/down.json")},
       false,
       down,
       {not_found("/missing-mac.json"), down}},
      {"the first is down, the last has nothing",
       {server.url("/down.json"), server.url("/also-missing.json")},
       false,
       not_found("/also-missing-mac.json"),
       {down, not_found("/also-missing-mac.json")}},
      {"nothing at the first, the second serves",
       {server.url("/missing.json"), server.url("/good.json")},
       false,
       std::nullopt,
       {not_found("/missing-mac.json")}},
  };
  auto log_text = [&] {
    std::string records;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(home.path() / ".halvon-test" / "logs", ec))
      records += halvon_test::read_file(f.path());
    return records;
  };
  auto count = [](const std::string& records, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = records.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (const auto& c : cases) {
    ScopedEnv url("HALVON_UPDATE_METADATA_URL", c.addresses.front().c_str());
    std::string rest;
    for (std::size_t i = 1; i < c.addresses.size(); ++i) rest += (i > 1 ? "," : "") + c.addresses[i];
    ScopedEnv fallbacks("HALVON_UPDATE_METADATA_FALLBACK_URLS", rest.c_str());

    std::string before = log_text();
    testing::internal::CaptureStderr();
    auto fetched = fetch_update_metadata();
    auto checked = check_for_update();
    std::string err = testing::internal::GetCapturedStderr();
    std::string written = log_text().substr(before.size());

    if (!c.last_failure) {
      ASSERT_TRUE(fetched) << c.what << ": " << fetched.error();
      EXPECT_EQ(checked["version"], "9.9.9") << c.what;
    } else {
      ASSERT_FALSE(fetched) << c.what;
      EXPECT_EQ(fetched.error().message, *c.last_failure) << c.what;
      EXPECT_TRUE(checked.is_null()) << c.what;
    }
    // Each failing address has a record of its own in each of the two runs, in address order.
    std::vector<std::string> seen;
    const std::string prefix = "fetch_update_metadata failed: ";
    for (std::size_t at = 0; (at = written.find(prefix, at)) != std::string::npos; ++at) {
      auto end = written.find('"', at);
      seen.push_back(written.substr(at + prefix.size(), end - at - prefix.size()));
    }
    std::vector<std::string> expected;
    for (int run = 0; run < 2; ++run)
      for (const auto& r : c.records) expected.push_back(mask_urls(r));
    EXPECT_EQ(seen, expected) << c.what;
    if (c.quiet) {
      EXPECT_EQ(err, "") << c.what;
      EXPECT_EQ(count(written, "\"update.error\""), 0u) << c.what;
      EXPECT_EQ(count(written, "no release published"), 1u) << c.what;
    } else {
      EXPECT_EQ(count(written, "no release published"), 0u) << c.what;
      if (c.last_failure) {
        EXPECT_NE(err.find("[update] check_for_update metadata failed: " + mask_urls(*c.last_failure) + "\n"),
                  std::string::npos)
            << c.what;
      }
    }
  }
}

TEST_F(FetchTest, MetadataOnlyOverHttpsExceptLoopback) {
  auto r = fetch_remote_text("http://example.invalid/m-mac.json", 5);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("only over https"), std::string::npos);
  EXPECT_EQ(r.error().code, core::ErrorCode::not_allowed);
  // A loopback address may redirect only to https.
  server.serve("/elsewhere-mac.json", {R"({"releaseVersion": "1.0.0"})", 200, {}});
  server.serve("/hop-mac.json", {"", 302, {{"Location", server.url("/elsewhere-mac.json")}}});
  auto hop = fetch_remote_text(server.url("/hop-mac.json"), 5);
  ASSERT_FALSE(hop);
  EXPECT_TRUE(
      hop.error().message.starts_with("fetch metadata failed from " + server.url("/hop-mac.json") + ": "))
      << hop.error();
  EXPECT_EQ(hop.error().code, core::ErrorCode::network);
}

}  // namespace
}  // namespace update

namespace update {
namespace {

TEST(UpdateLog, UrlsAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"fetch https://u:p@h.example/a/b?sig=abc&x=1#f done",
       "fetch https://***:***@h.example/a/b?sig=***&x=***#f done"},
      {"try url=http://127.0.0.1:8/m-mac.json", "try url=http://127.0.0.1:8/m-mac.json"},
      {"no url here", "no url here"},
      {"a https://h?flag b", "a https://h?flag b"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(mask_urls(in), out);
}

}  // namespace
}  // namespace update
