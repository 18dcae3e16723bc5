/*
 * Downloads installers from a loopback HTTP server and judges the result by the bytes on disk, the
 * server's request log and the reported progress. A download first probes with "bytes=0-0", then
 * fetches the image in parallel segments, in ranged chunks or as a single stream, and leaves it in
 * the cache under a name made from its digest or URL. Timings, progress and environment variables
 * are shared by the whole process, so these tests must not run side by side in one process. The
 * fixture redirects the cache to a scratch folder and shortens the waits for each test.
 */
#include "update/download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>

#include "support/loopback_http.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/wait_until.hpp"
#include "update/progress.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;
using halvon_test::read_file;
using halvon_test::ScopedEnv;
using namespace std::chrono_literals;

// The length is also the seed, so one size gives the same bytes in every run and a failure can be
// repeated.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(n);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(DownloadPlan, SegmentsForThresholdAndCap) {
  struct Case {
    std::uint64_t total;
    std::uint32_t most;
    std::size_t count;
    std::uint64_t first_size;
  };
  // The counts fit one segment for each started 8 MiB, up to the cap: 20,000,000 bytes need 3,
  // while 100 MiB would need 13 and gets 6 or 8. The size is rounded up, so 104,857,600 / 6 gives
  // 17,476,267.
  const Case cases[] = {
      {16'777'216, 6, 2, 8'388'608},
      {100ull * 1024 * 1024, 6, 6, 17'476'267},
      {100ull * 1024 * 1024, 8, 8, 13'107'200},
      {20'000'000, 8, 3, 6'666'667},
  };
  for (const auto& c : cases) {
    auto plan = plan_segments(c.total, c.most);
    ASSERT_EQ(plan.size(), c.count) << c.total;
    EXPECT_EQ(plan[0].last + 1, c.first_size);
    EXPECT_EQ(plan.back().last, c.total - 1);
    // Both ends of a segment are inclusive, so each one must begin right after the last byte of
    // the one before; a gap or overlap would spoil the joined image.
    for (std::size_t i = 1; i < plan.size(); ++i) EXPECT_EQ(plan[i].first, plan[i - 1].last + 1);
  }
}

TEST(DownloadPlan, SettingsAreClamped) {
  // Numbers outside 2 to 8 move to the nearer limit, while text that is no number, or no variable
  // at all, gives the default of 6.
  const std::tuple<const char*, std::uint32_t> segs[] = {
      {"1", 2}, {"20", 8}, {"word", 6}, {" +4 ", 4}, {nullptr, 6}};
  for (auto [v, want] : segs) {
    ScopedEnv e("HALVON_UPDATE_DOWNLOAD_MAX_SEGMENTS", v);
    EXPECT_EQ(update_max_segments(), want) << (v ? v : "unset");
  }
  // "-5" gives the default of 4 MiB, not the lower limit of 512 KiB that "1000" is raised to.
  const std::tuple<const char*, std::uint64_t> chunks[] = {
      {"1000", 524'288}, {"+1048576", 1'048'576}, {"-5", 4'194'304}, {"99999999999", 33'554'432}};
  for (auto [v, want] : chunks) {
    ScopedEnv e("HALVON_UPDATE_DOWNLOAD_RANGE_CHUNK_BYTES", v);
    EXPECT_EQ(update_range_chunk_bytes(), want) << v;
  }
  EXPECT_EQ(content_range_total("bytes 0-0/16777216"), 16'777'216u);
  // A server may answer "*" when it does not know the whole size; that must read as no total, not
  // as 0.
  EXPECT_EQ(content_range_total("bytes 0-0/*"), std::nullopt);
  EXPECT_EQ(content_range_start("bytes 100-199/1000"), 100u);
}

TEST(DownloadProgress, PercentRules) {
  // A total of 0 means the size is unknown, so no percentage is given. With more bytes than the
  // total, as in 300 of 200, it stops at 100.
  set_update_download_progress("downloading", 50, 0, 1);
  EXPECT_FALSE(get_update_download_progress().percent);
  set_update_download_progress("downloading", 300, 200, 1);
  EXPECT_EQ(get_update_download_progress().percent, 100.0);
  set_update_download_progress("downloading", 1, 3, 2);
  auto j = to_json(get_update_download_progress());
  EXPECT_DOUBLE_EQ(j["percent"].get<double>(), 100.0 / 3.0);
  EXPECT_EQ(j["attempt"], 2);
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The timings are one object for the whole process, so TearDown has to put the defaults back
    // or later tests would run with these short waits.
    download_timing() = {5ms, 5ms, 20ms, 15000ms, 3000ms};
    // HOME and TMPDIR already point into the scratch folder here, because the members are built
    // before SetUp runs.
    cache = update_cache_dir().value();
  }
  void TearDown() override { download_timing() = {}; }

  std::string sha(const std::string& body) {
    fs::path p = home.path() / "sha-input";
    // The stream is a temporary that closes at the end of this statement, so the whole body is on
    // disk before the digest is taken.
    std::ofstream(p, std::ios::binary) << body;
    return file_sha256_hex(p).value();
  }

  // Matches by prefix, so the caller sets how strict it is: "bytes=8388608-" counts any request
  // from that byte, whatever its end.
  std::size_t count_requests(std::string_view range_prefix) {
    std::size_t n = 0;
    for (const auto& r : server.log()) n += r.range.starts_with(range_prefix) ? 1 : 0;
    return n;
  }

  // The order matters: both variables take their value from this folder, so it must be built
  // first. Destruction runs backwards, so the server stops and the variables are restored before
  // the folder is removed.
  halvon_test::TempDir home;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv tmp_env{"TMPDIR", home.path().c_str()};
  test_support::LoopbackHttp server;
  fs::path cache;
};

TEST_F(DownloadTest, ParallelSegmentsThenCacheHit) {
  // 12,345 bytes over 16 MiB starts a third segment, which makes the four requests expected below.
  std::string body = random_bytes(16'777'216 + 12345);
  std::string digest = sha(body);
  server.serve("/img.zip", {body, 200, {}});
  // The spaces around the digest must be trimmed, and the cached name ends in .dmg although the
  // URL ends in .zip.
  auto path = download_artifact_to_temp(server.url("/img.zip"), std::nullopt, " " + digest + " ",
                                        std::nullopt, false);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->filename(), "sha256-" + digest + ".dmg");
  EXPECT_EQ(read_file(*path), body);
  EXPECT_EQ(count_requests("bytes=0-0"), 1u);
  EXPECT_EQ(server.log().size(), 4u);  // the probe and three segments
  auto p = get_update_download_progress();
  EXPECT_EQ(p.phase, "downloaded");
  EXPECT_EQ(p.attempt, 1u);
  EXPECT_FALSE(fs::exists(path->string() + ".part"));

  server.clear_log();
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // The server has no such path, so only the cache can satisfy this call. The SHA-256 alone
  // decides, in either letter case; the bad MD5 and the wrong size of 1 do not matter. Attempt 0
  // reports that nothing was fetched.
  auto again = download_artifact_to_temp(server.url("/other.dmg"), "ignored", upper, 1, false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(server.log().empty());
  EXPECT_EQ(get_update_download_progress().attempt, 0u);
}

TEST_F(DownloadTest, ProbeQualifiesByTheRangeAnswer) {
  std::string body = random_bytes(16'777'216);
  std::string digest = sha(body);
  server.serve("/img.dmg", {body, 200, {}});
  // {Accept-Ranges of the 206, requests made}: without the header the 206 still proves ranges;
  // "none" means a single stream.
  const std::pair<const char*, std::size_t> cases[] = {{"", 3}, {"Bytes", 3}, {"none", 2}};
  for (auto [accept, requests] : cases) {
    server.accept_ranges_206 = accept;
    server.clear_log();
    // An image left from the previous pass would be a cache hit and bring the request count to 0.
    fs::remove_all(cache);
    auto path = download_artifact_to_temp(server.url("/img.dmg"), std::nullopt, digest, std::nullopt, false);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(server.log().size(), requests) << accept;
  }
}

TEST_F(DownloadTest, TruncatedSegmentIsRetriedNotAccepted) {
  std::string body = random_bytes(16'777'216);
  server.serve("/img.dmg", {body, 200, {}});
  // This is the first byte of the second of two segments. The server promises 8,388,608 bytes
  // there but sends 4,194,304 and closes, once.
  server.truncate_at_start = 8'388'608;
  server.truncate_times = 1;
  auto path = download_artifact_to_temp(server.url("/img.dmg"), std::nullopt, sha(body), std::nullopt, false);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_file(*path), body);
  // One request was cut short and one repeated from the segment's own start, not from the middle
  // where the first broke off.
  EXPECT_EQ(count_requests("bytes=8388608-"), 2u);
}

TEST_F(DownloadTest, ParallelTransferLeavesOnlyTheImageWhetherItJoinsOrFallsBack) {
  std::string body = random_bytes(16'777'216);
  std::string digest = sha(body);
  server.serve("/img.dmg", {body, 200, {}});
  // {times the second segment is cut short, requests for it}: three cuts fail the segment, and
  // the ranged mode then fetches the image from the start in 4 MiB chunks.
  const std::pair<int, std::size_t> cases[] = {{0, 1}, {1, 2}, {3, 4}};
  for (auto [cuts, requests] : cases) {
    fs::remove_all(cache);
    server.clear_log();
    server.truncate_at_start = 8'388'608;
    // With 3 cuts the switch is used up by the segment's three tries. The fourth request from this
    // byte is the third 4 MiB chunk of the ranged mode, which arrives whole.
    server.truncate_times = cuts;
    auto path = download_artifact_to_temp(server.url("/img.dmg"), std::nullopt, digest, std::nullopt, false);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(*path), body) << cuts;
    EXPECT_EQ(count_requests("bytes=8388608-"), requests) << cuts;
    // Listing the whole folder also catches leftover segment or partial files whose names the test
    // does not know.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(cache)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{path->filename()}) << cuts;
  }
}

TEST_F(DownloadTest, RangedResumeFromAPartialFile) {
  std::string body = random_bytes(16'777'216 + 1'000'000);
  std::string digest = sha(body);
  server.serve("/img.dmg", {body, 200, {}});
  ScopedEnv chunk("HALVON_UPDATE_DOWNLOAD_RANGE_CHUNK_BYTES", "8388608");
  // The name must be exactly the one the downloader looks for, or the file is ignored and the test
  // no longer covers resuming.
  fs::path part = cache / ("sha256-" + digest + ".dmg.part");
  fs::create_directories(cache);
  std::ofstream(part, std::ios::binary) << body.substr(0, 8'388'608);
  auto path = download_artifact_to_temp(server.url("/img.dmg"), std::nullopt, digest, std::nullopt, false);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_file(*path), body);
  auto log = server.log();
  // The probe comes first. The 8 MiB already on disk are not asked for again, and the last chunk
  // holds just the remaining 1,000,000 bytes. The partial file also keeps the download out of
  // parallel mode, though the image is large enough for it.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].range, "bytes=8388608-16777215");
  EXPECT_EQ(log[2].range, "bytes=16777216-17777215");
}

TEST_F(DownloadTest, OversizePartialFileIsDroppedAndTheNextAttemptStartsOver) {
  std::string body = random_bytes(16'777'216);
  std::string digest = sha(body);
  server.serve("/img.dmg", {body, 200, {}});
  fs::create_directories(cache);
  // The file is five bytes longer than the image, so there is no valid byte to continue from.
  std::ofstream(cache / ("sha256-" + digest + ".dmg.part"), std::ios::binary) << body << "extra";
  auto path = download_artifact_to_temp(server.url("/img.dmg"), std::nullopt, digest, std::nullopt, false);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_file(*path), body);
}

TEST_F(DownloadTest, SingleStreamResumeRules) {
  std::string body = random_bytes(100'000);
  std::string digest = sha(body);
  server.serve("/small.dmg", {body, 200, {}});
  fs::create_directories(cache);
  fs::path part = cache / ("sha256-" + digest + ".dmg.part");
  struct Case {
    bool ignore_range;
    long wrong_start;
    std::size_t attempts_failing;
  };
  // A 206 that continues at the right byte resumes; a 200 starts over; a 206 that starts
  // elsewhere fails the attempt (the next one then resumes properly).
  const Case cases[] = {{false, -1, 0}, {true, -1, 0}, {false, 40'000, 1}};
  // The third case asks twice from byte 40,000: the first answer starts at 40,001 and is refused,
  // and the server clears that switch once used, so the second is right. In the second case only
  // open-ended ranges are ignored, so the probe still gets its 206.
  for (const auto& c : cases) {
    std::ofstream(part, std::ios::binary) << body.substr(0, 40'000);
    // The finished image of the previous case has the same digest and would be served from the
    // cache.
    fs::remove(cache / ("sha256-" + digest + ".dmg"));
    server.ignore_range_on_resume = c.ignore_range;
    server.wrong_start_for = c.wrong_start;
    server.clear_log();
    auto path =
        download_artifact_to_temp(server.url("/small.dmg"), std::nullopt, digest, std::nullopt, false);
    server.wrong_start_for = -1;
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(*path), body);
    EXPECT_EQ(count_requests("bytes=40000-"), 1u + c.attempts_failing);
  }
}

TEST_F(DownloadTest, RetriesWaitAndEndWithTheLastError) {
  server.serve("/img.dmg", {"abc", 200, {}});
  // Far more failures than the download makes requests, so no attempt can succeed.
  server.fail_first = 100;
  // Attempt n is followed by a wait of n units, except the last. Longer units make the total of
  // 240 ms measurable, and only the lower bound is checked, so a slow machine cannot fail it.
  download_timing().attempt_retry_unit = 40ms;
  auto start = std::chrono::steady_clock::now();
  auto r = download_artifact_to_temp(server.url("/img.dmg"), std::nullopt, std::string(64, 'a'), std::nullopt,
                                     false);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "download_artifact_to_temp failed after 4/4 attempts: download installer failed from " +
                server.url("/img.dmg") + " (status: 503 Service Unavailable): try again later");
  EXPECT_GE(took, 240ms);  // 40 + 80 + 120
  EXPECT_EQ(get_update_download_progress().phase, "error");
  EXPECT_EQ(get_update_download_progress().attempt, 4u);
}

TEST_F(DownloadTest, ChecksumMismatchIsNotRetried) {
  server.serve("/img.dmg", {"payload", 200, {}});
  auto r = download_artifact_to_temp(server.url("/img.dmg"), "0123456789abcdef0123456789abcdef", std::nullopt,
                                     std::nullopt, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with(
      "download_artifact_to_temp md5 mismatch: expected=0123456789abcdef0123456789abcdef actual="));
  // A retry would add requests to these two. The rejected bytes must not stay in the cache either,
  // as a partial or as a finished file.
  EXPECT_EQ(server.log().size(), 2u);  // one probe, one stream
  EXPECT_TRUE(fs::is_empty(cache));
}

TEST_F(DownloadTest, CacheRulesWithoutDigests) {
  server.serve("/img.dmg", {"fresh", 200, {}});
  std::string url = server.url("/img.dmg");
  fs::create_directories(cache);
  // Without a digest the name comes from the URL, so the test can plant a file where the
  // downloader will look.
  fs::path cached = cache / (cache_key(url, std::nullopt, std::nullopt) + ".dmg");
  std::ofstream(cached) << "stale";
  // The prefetch may hand out an unverified copy; the install downloads again.
  EXPECT_EQ(read_file(download_artifact_to_temp(url, std::nullopt, std::nullopt, std::nullopt, true).value()),
            "stale");
  EXPECT_EQ(
      read_file(download_artifact_to_temp(url, std::nullopt, std::nullopt, std::nullopt, false).value()),
      "fresh");
  // A size of 0 counts as no size; a matching size is a hit.
  std::ofstream(cached) << "12345";
  // The server still offers "fresh", also five bytes long, so getting "12345" back shows that a
  // matching size is accepted without comparing content.
  EXPECT_EQ(read_file(download_artifact_to_temp(url, std::nullopt, std::nullopt, 5, false).value()), "12345");
}

TEST_F(DownloadTest, GuardRunsOneDownloadAtATime) {
  std::string body = random_bytes(300'000);
  std::string digest = sha(body);
  server.serve("/img.dmg", {body, 200, {}});
  // The server logs a request before it sleeps, so the log shows the first download while its
  // answer is still held back.
  server.delay_ms = 100;
  auto a = std::async(std::launch::async, [&] {
    return download_artifact_to_temp(server.url("/img.dmg"), std::nullopt, digest, std::nullopt, true);
  });
  // The second download starts while the server holds the first one's answer back.
  ASSERT_TRUE(halvon_test::wait_until([&] { return !server.log().empty(); }));
  auto b = download_artifact_to_temp(server.url("/img.dmg"), std::nullopt, digest, std::nullopt, true);
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b);
  // These are the probe and the stream of the first download; the second waited and then took the
  // image from the cache.
  EXPECT_EQ(server.log().size(), 2u);  // downloaded once
}

TEST_F(DownloadTest, DigestsMatchTheToolsOfTheSystem) {
  fs::path p = home.path() / "abc";
  std::ofstream(p) << "abc";
  // The other tests get their expected digests from this same function, so these published values
  // for "abc" are what ties them to the real algorithms.
  EXPECT_EQ(file_sha256_hex(p).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(file_md5_hex(p).value(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(
      file_md5_hex(home.path() / "missing").error().message.starts_with("open file for md5 failed: "));
  EXPECT_FALSE(digest_equal("abc", "abcd"));
}

}  // namespace
}  // namespace update
