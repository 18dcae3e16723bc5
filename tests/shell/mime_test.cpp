/*
 * Checks that a known extension decides the MIME type whatever its case, and that the content is
 * looked at only when the extension settles nothing.
 */
#include "mime.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Mime, follows_the_extension_case_insensitively) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-a1.js", "text/javascript"},
      {"/assets/x.MJS", "text/javascript"},
      {"/assets/App.css", "text/css"},
      {"/a.json", "application/json"},
      {"/a.svg", "image/svg+xml"},
      {"/a.PNG", "image/png"},
      {"/a.webp", "image/webp"},
      {"/f.woff2", "font/woff2"},
      {"/m.wasm", "application/wasm"},
  };
  // The content "x" would pass for plain text, so a path whose extension went unrecognised shows
  // up as a mismatch.
  for (auto [path, mime] : cases) EXPECT_EQ(app_config::mime_for(path, "x"), mime) << path;
}

TEST(Mime, sniffs_files_without_a_known_extension) {
  EXPECT_EQ(app_config::mime_for("/LICENSE", "MIT License\n"), "text/plain");
  // The length is given because the bytes hold a NUL, where a plain C string would end after four.
  EXPECT_EQ(app_config::mime_for("/blob.bin", std::string_view("\x89PNG\0\x01", 6)),
            "application/octet-stream");
  EXPECT_EQ(app_config::mime_for("/bad", "\xff\xfe"), "application/octet-stream");
  EXPECT_EQ(app_config::mime_for("/dot.", "text"), "text/plain");
}

}  // namespace
