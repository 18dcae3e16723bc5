/*
 * Exercises the path from a requested URL path to a served body: decoding the path, finding the
 * asset or falling back to the page, decompressing it, and giving pages a nonce and a matching
 * policy. Table stands in for the embedded assets by compressing plain texts with Brotli at run
 * time, and each test builds its own. The last tests call page_policy and percent_decode directly.
 */
#include "shell/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <deque>
#include <regex>

namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// A small table built at run time from plain texts, compressed the way the build step does it.
class Table {
 public:
  // The asset keeps a bare pointer to the compressed bytes, so those bytes must never move. A
  // deque leaves its existing strings in place when it grows; a vector could relocate them, and a
  // short string holds its bytes inside itself, so its pointer would dangle.
  void add(std::string_view path, std::string_view mime, const std::string& text) {
    // size goes in as the buffer's capacity and comes back as the number of bytes written, which
    // the resize below relies on.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    auto& packed = blobs_.emplace_back(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size,
                          reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(size);
    assets_.push_back(
        {path, mime, reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), text.size()});
    // Sorting after each add keeps the table ordered by path however the tests add to it: sample()
    // adds /index.html first, yet it ends up last.
    std::sort(assets_.begin(), assets_.end(), [](auto& a, auto& b) { return a.path < b.path; });
  }
  // The result still points into blobs_, so this Table must outlive its use.
  app_config::AssetTable table() const { return {assets_, {}, {}}; }
  std::vector<app_config::Asset>& assets() { return assets_; }

 private:
  std::deque<std::string> blobs_;
  std::vector<app_config::Asset> assets_;
};

const std::string kPage = "<html><style nonce=\"__HALVON_STYLE_NONCE__\">b{}</style></html>";

// Returning by value is fine here because a moved deque hands over its strings where they lie. A
// copied Table would still point at the bytes of the one it was copied from.
Table sample() {
  Table t;
  t.add("/index.html", "text/html", kPage);
  t.add("/assets/index-abc.js", "text/javascript", "console.log(1)");
  t.add("/assets/with space.css", "text/css", "b{}");
  return t;
}

// Returns the first nonce attribute's value, or an empty string if there is none. The view is
// copied because std::smatch works on std::string iterators, and the match becomes a string of its
// own before text goes away.
std::string nonce_in(std::string_view body) {
  std::string text(body);
  std::smatch m;
  std::regex_search(text, m, std::regex("nonce=\"([^\"]+)\""));
  return m[1];
}

TEST(AssetServer, serves_the_page_for_the_root_the_index_and_every_unknown_path) {
  Table t = sample();
  // The last two cannot be decoded, a bad hex digit and an encoded NUL, and still get the page
  // instead of an error.
  for (std::string_view path :
       {"/", "", "/index.html", "/two/segments", "/assets/missing-xyz.js", "/bad%zzescape", "/nul%00"}) {
    auto served = shell::serve_asset(t.table(), kPolicy, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->path, "/index.html") << path;
    EXPECT_EQ(served->mime, "text/html") << path;
    EXPECT_FALSE(served->csp.empty()) << path;
  }
}

TEST(AssetServer, serves_existing_files_with_their_type_and_decodes_escapes) {
  Table t = sample();
  auto js = shell::serve_asset(t.table(), kPolicy, "/assets/index-abc.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "console.log(1)");
  EXPECT_EQ(js->mime, "text/javascript");
  EXPECT_TRUE(js->csp.empty()) << "only pages carry the policy";
  auto css = shell::serve_asset(t.table(), kPolicy, "/assets/with%20space.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->path, "/assets/with space.css");
}

// A large script is served from pages of its own, not from the heap: freed once WebKit has read
// it, it leaves nothing behind for the program to keep.
TEST(AssetServer, serves_a_large_asset_from_outside_the_heap) {
  // The program's own limits: blocks up to 32 MiB come from the heap.
  (void)mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  Table t;
  std::string script(std::size_t{1} << 20, 'x');
  t.add("/assets/big.js", "text/javascript", script);
  // Measured after the table is built, so the script and its compressed copy are not counted. With
  // the raised threshold a 1 MiB body from malloc would show up in uordblks, sixteen times over
  // the 64 KiB allowed below.
  std::size_t heap_before = mallinfo2().uordblks;
  auto big = shell::serve_asset(t.table(), kPolicy, "/assets/big.js");
  ASSERT_TRUE(big);
  EXPECT_LT(mallinfo2().uordblks - heap_before, std::size_t{64} << 10);
  EXPECT_EQ(std::string_view(big->body), script);
}

TEST(AssetServer, gives_each_page_a_fresh_nonce_named_in_its_policy) {
  Table t = sample();
  auto first = shell::serve_asset(t.table(), kPolicy, "/");
  auto second = shell::serve_asset(t.table(), kPolicy, "/");
  ASSERT_TRUE(first && second);
  std::string nonce = nonce_in(first->body);
  EXPECT_EQ(nonce.size(), 24u);
  EXPECT_NE(nonce, nonce_in(second->body));
  EXPECT_EQ(first->body.find("__HALVON_STYLE_NONCE__"), std::string::npos);
  // script-src stays as it was because kPage has no script nonce placeholder.
  EXPECT_EQ(first->csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'");
}

TEST(AssetServer, adds_a_script_nonce_only_for_a_page_that_uses_one) {
  Table t;
  t.add("/index.html", "text/html",
        "<script nonce=\"__HALVON_SCRIPT_NONCE__\"></script><style nonce=\"__HALVON_STYLE_NONCE__\">");
  auto served = shell::serve_asset(t.table(), kPolicy, "/");
  ASSERT_TRUE(served);
  std::smatch m;
  // The nonce is taken from the policy and then looked for in the body, so the two must agree.
  ASSERT_TRUE(std::regex_search(served->csp, m, std::regex("script-src 'self' 'nonce-([^']+)'")));
  EXPECT_NE(served->body.find(m[1].str()), std::string::npos);
}

TEST(AssetServer, reports_a_corrupt_asset_instead_of_serving_garbage) {
  Table t = sample();
  // Only the compressed bytes and their length are swapped; path, type and decoded length stay, so
  // the lookup succeeds and decoding has to fail.
  static const unsigned char junk[] = {1, 2, 3, 4};
  for (auto& a : t.assets())
    if (a.path == "/assets/index-abc.js") a.data = junk, a.size = sizeof junk;
  auto served = shell::serve_asset(t.table(), kPolicy, "/assets/index-abc.js");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "embedded asset /assets/index-abc.js is corrupt");
}

TEST(AssetServer, fails_clearly_without_a_page) {
  Table t;
  t.add("/a.js", "text/javascript", "1");
  EXPECT_FALSE(shell::serve_asset(t.table(), kPolicy, "/"));
}

TEST(PagePolicy, extends_style_and_script_sources_and_keeps_the_rest) {
  std::vector<std::string_view> hashes = {"'sha256-AAA='"};
  // The empty third argument means no script nonce, so script-src gains only the hash, and img-src
  // passes through untouched.
  EXPECT_EQ(shell::page_policy(
                "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src data:", "N",
                "", hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAA='; style-src 'self' 'unsafe-inline' "
            "'nonce-N'; img-src data:");
  // A policy without style-src gets one of its own to hold the nonce.
  EXPECT_EQ(shell::page_policy("default-src 'self'", "N", "S", {}),
            "default-src 'self'; style-src 'self' 'nonce-N'");
}

TEST(PercentDecode, decodes_escapes_and_refuses_broken_ones) {
  EXPECT_EQ(shell::percent_decode("/a%2Fb%20c"), "/a/b c");
  EXPECT_EQ(shell::percent_decode("/%e4%bd%a0"), "/\xe4\xbd\xa0");
  // Refused in turn: no digits, one digit, a non-hex digit, and an escape that would decode to
  // NUL.
  EXPECT_FALSE(shell::percent_decode("/%"));
  EXPECT_FALSE(shell::percent_decode("/%4"));
  EXPECT_FALSE(shell::percent_decode("/%g0"));
  EXPECT_FALSE(shell::percent_decode("/%00"));
}

}  // namespace
