/*
 * Checks the helpers that classify, decode, measure and describe attachments. Most are fed plain
 * strings, and tables pair each input with its expected answer. The size and digest test also
 * writes a small file, to compare what is read from disk with what is worked out from a data URL
 * or from bytes in memory.
 */
#include "attachments/sources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace attachments {
namespace {

TEST(Sources, names_and_kinds) {
  // The outer blanks are trimmed, then slash, colon, backslash and tab each become an underscore.
  // The two-byte UTF-8 letter at the end stays whole.
  EXPECT_EQ(safe_attachment_name(std::string(" a/b:c\\d\te\xC3\xA9 "), "pdf"), "a_b_c_d_e\xC3\xA9");
  // A blank name falls back to "attachment" plus the extension; without an extension no dot is
  // added.
  EXPECT_EQ(safe_attachment_name(std::string("  "), "pdf"), "attachment.pdf");
  EXPECT_EQ(safe_attachment_name(std::nullopt, ""), "attachment");
  EXPECT_EQ(normalized_mime_base(" Text/Plain ; charset=UTF-8"), "text/plain");
  struct Kind {
    const char* ext;
    const char* mime;
    bool text;
    bool image;
  } kinds[] = {
      {"TXT", "", true, false},           {"html", "", false, false},
      {"html", "text/html", true, false}, {"", "image/svg+xml; q=1", true, false},
      {"", "image/", false, true},        {"svg", "image/png", true, false},
      {"heic", "", false, true},          {"pdf", "application/json", true, false},
  };
  // Extension and type are weighed together: html is text only with its text type, while svg stays
  // text, and no image, even when the type says image/png. Case does not matter for TXT.
  for (const auto& k : kinds) {
    EXPECT_EQ(text_like_attachment(k.ext, k.mime), k.text) << k.ext << " " << k.mime;
    EXPECT_EQ(image_like_attachment(k.ext, k.mime), k.image) << k.ext << " " << k.mime;
  }
  EXPECT_FALSE(ocr_direct_supported_extension("PDF"));
  EXPECT_TRUE(looks_like_binary_attachment_hint("  [Attached binary file: a.pdf]"));
  EXPECT_TRUE(
      looks_like_binary_attachment_hint("x\nFull path: unavailable (dropped/pasted by browser sandbox).\n"));
  EXPECT_EQ(lower_extension_of("/x/scan.PDF"), "pdf");
  // A trailing dot gives an extension that is present but empty, whereas a leading-dot name or one
  // without a dot has none.
  EXPECT_EQ(lower_extension_of("a."), "");
  EXPECT_FALSE(lower_extension_of(".bashrc"));
  EXPECT_FALSE(lower_extension_of("noext"));
}

TEST(Sources, data_urls) {
  struct Case {
    const char* in;
    // No value here means the decode must fail with a message that begins with `error`.
    std::optional<std::string> bytes;
    const char* error;
  } cases[] = {
      {"data:text/plain;base64,aGk=", "hi", ""},
      {"data:;base64,", "", ""},
      {"DATA:text/plain;base64,aGk=", std::nullopt, "attachment data is not a data URL"},
      {"data:text/plain;base64", std::nullopt, "malformed attachment data URL"},
      {"data:text/plain,hi", std::nullopt, "only base64 data URLs are supported"},
      {"data:;base64,aG\nk=", std::nullopt, "decode attachment data failed: "},
      {"data:;base64,aGl=", std::nullopt, "decode attachment data failed: "},
  };
  // Decoding is strict: the scheme must be lower case and a line break in the payload is refused.
  // So is "aGl=", whose last letter leaves non-zero spare bits, where "aGk=" decodes to "hi".
  for (const auto& c : cases) {
    auto r = decode_data_url_bytes(c.in);
    if (c.bytes) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(r->second, *c.bytes);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error();
    }
  }
  // Seven bytes are two full groups and one byte over, hence two padding signs.
  EXPECT_EQ(base64_encode("hello!?"), "aGVsbG8hPw==");
}

TEST(Sources, size_estimates_and_digests) {
  auto dir = std::filesystem::temp_directory_path() / ("att-src-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "a.bin";
  std::ofstream(file) << "abc";
  // The size on disk, 3, wins over the stated 99.
  EXPECT_EQ(*estimate_attachment_source_size_bytes(file.string(), 99, std::nullopt, std::nullopt), 3u);
  // A stated size of 0 counts as known, so the payload, which would give 3 bytes, is not measured.
  EXPECT_EQ(*estimate_attachment_source_size_bytes("", 0, std::string("data:;base64,AAAA"), std::nullopt),
            0u);
  // Eight characters stand for six bytes, less one for the padding sign: 5.
  EXPECT_EQ(
      *estimate_attachment_source_size_bytes("", {}, std::string("data:;base64,AAAAAAA="), std::nullopt), 5u);
  EXPECT_EQ(*estimate_attachment_source_size_bytes("", {}, std::string("x;base64, \t "), std::nullopt), 0u);
  // Without a comma there is no payload to measure, so the last argument decides. With nothing to
  // go on, the next call succeeds but holds no size.
  EXPECT_EQ(*estimate_attachment_source_size_bytes("", {}, std::string("no comma"), 7), 7u);
  EXPECT_FALSE(*estimate_attachment_source_size_bytes("", {}, std::nullopt, std::nullopt));
  // This is the well-known MD5 digest of "abc"; the file and the in-memory version must agree on
  // it.
  EXPECT_EQ(*file_md5_hex(file.string()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex_from_bytes("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(
      file_md5_hex((dir / "missing").string()).error().message.starts_with("open file for md5 failed: "));
  std::filesystem::remove_all(dir);
}

TEST(Sources, local_reference_lines) {
  // The size is shown in units of 1048576 bytes: 157286400 / 1048576 = 150.0. The empty path and
  // extension get replacement wording instead of blank lines.
  auto md = build_local_attachment_reference_markdown("big.pdf", "", "", "application/pdf", 157286400);
  EXPECT_NE(md.find("\n- Size: 150.0 MB\n"), std::string::npos);
  EXPECT_NE(
      md.find("\n- Local path: unavailable; use the attached file reference from the current message.\n"),
      std::string::npos);
  EXPECT_NE(md.find("\n- Extension: .unknown\n"), std::string::npos);
  EXPECT_NE(
      build_local_attachment_reference_markdown("x", "/p", "pdf", "m", std::nullopt).find("- Size: unknown"),
      std::string::npos);
}

}  // namespace
}  // namespace attachments
