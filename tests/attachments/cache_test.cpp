/*
 * Checks how markdown is turned into a summary, an outline and chunks, how a title is put before
 * extracted text, and how a parsed entry is written to disk, read back and judged fit for reuse.
 * The text tests compare whole results, so a change of one blank or line break shows up. Only the
 * last test touches the file system, in a directory of its own.
 */
#include "attachments/cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace attachments {
namespace {

using nlohmann::json;

TEST(Cache, summary_outline_and_chunks) {
  std::string md = "# Title\n\nplain line\n";
  EXPECT_EQ(markdown_summary(md), "Title\nplain line");
  EXPECT_EQ(markdown_outline(md), json({"Title"}));
  EXPECT_EQ(build_markdown_chunks(md), json::parse(R"([{"heading":"Title","index":0,"text":"plain line"}])"));
  // An 81-character line is passed over for the outline, and without headings only the first
  // fitting line is taken.
  EXPECT_EQ(markdown_outline(std::string(81, 'x') + "\nshort\n"), json({"short"}));
  EXPECT_EQ(markdown_outline("first\nsecond\n"), json({"first"}));
  // Text before any heading and text under a bare "###" both get a null heading, yet remain
  // separate chunks.
  auto chunks = build_markdown_chunks("before\n###\nafter\n");
  EXPECT_EQ(chunks[0]["heading"], nullptr);
  EXPECT_EQ(chunks[1]["heading"], nullptr);
  EXPECT_EQ(build_markdown_chunks("# a\n\n## b\n"), json::array());
  std::string many;
  // Fifty lines of 41 bytes make 2050, too much for one chunk; the second part repeats the heading
  // and carries the next index.
  for (int i = 0; i < 50; ++i) many += std::string(40, 'a' + i % 26) + "\n";
  auto split = build_markdown_chunks("# S\n" + many);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[1]["index"], 1);
  EXPECT_EQ(split[1]["heading"], "S");
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += "```\n" + std::string(100, 'z') + "\n";
  EXPECT_EQ(markdown_summary(lines).size(), 420u);
  // Markdown input comes back untouched, blanks included, while other types are trimmed and get
  // the file name as title.
  EXPECT_EQ(build_attachment_markdown("n.md", "  keep  ", "md"), "  keep  ");
  EXPECT_EQ(build_attachment_markdown("report.pdf", "  body \n", "pdf"), "# report.pdf\n\nbody");
}

TEST(Cache, title_goes_in_front_of_the_body_whatever_room_its_buffer_has) {
  // The title replaces the leading blanks in the body's own buffer when it fits there; a
  // longer, shorter or absent lead, and a buffer with or without spare room, give one result.
  const std::string body(5000, 'x');
  // The title "# a.txt\n\n" takes 9 bytes, so two leading blanks are too few to hold it and forty
  // newlines more than enough. Blank or empty input leaves the title alone.
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"  body \n", "# a.txt\n\nbody"},
      {std::string(40, '\n') + "body", "# a.txt\n\nbody"},
      {"body", "# a.txt\n\nbody"},
      {" \t\n ", "# a.txt\n\n"},
      {"", "# a.txt\n\n"},
      {"\n\u00e9t\u00e9\n", "# a.txt\n\n\u00e9t\u00e9"},
      {body + "\n\n", "# a.txt\n\n" + body},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_attachment_markdown("a.txt", c.input, "txt"), c.expected) << c.input.substr(0, 60);
    // Built anew for each case because the call moves it away; the extra 4096 bytes let the title
    // fit without a new allocation.
    std::string roomy = c.input;
    roomy.reserve(c.input.size() + 4096);
    EXPECT_EQ(build_attachment_markdown("a.txt", std::move(roomy), "txt"), c.expected)
        << c.input.substr(0, 60);
  }
}

TEST(Cache, chunk_text_is_exactly_the_indented_dump_of_the_chunks) {
  std::string long_section = "# Long\n";
  for (int i = 0; i < 60; ++i)
    long_section += "row " + std::to_string(i) + " \u00e9\u00e8 \"q\" \\ tab\there\n\n";
  const std::string cases[] = {
      "",
      "# only a heading\n",
      "# Title\n\nplain line\n",
      "before\n###\nafter\r\n",
      "control \x01 \x1f del \x7f emoji \xf0\x9f\x98\x80 quote \" slash / back \\\n",
      long_section,
  };
  for (const auto& md : cases) EXPECT_EQ(markdown_chunks_text(md), build_markdown_chunks(md).dump(2)) << md;
  // Text that is not UTF-8 fails as the library's dump does.
  EXPECT_THROW((void)markdown_chunks_text("bad \xff byte"), json::type_error);
}

TEST(Cache, entry_is_written_private_and_tested_for_reuse) {
  // The process id in the path keeps test runs going on at the same time apart.
  auto entry = std::filesystem::temp_directory_path() / ("att-cache-" + std::to_string(::getpid())) / "k1";
  auto meta = write_parsed_attachment_cache(entry, "native-text", "k1", "a.txt", "text/plain", "# a\n\nx",
                                            json::array(), {});
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ((*meta)["cacheKey"], "k1");
  EXPECT_EQ((*meta)["fromCache"], false);
  struct stat st {};
  ASSERT_EQ(::stat((entry / "meta.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto read = read_cached_parsed_meta(entry);
  ASSERT_TRUE(read);
  EXPECT_TRUE(parsed_cache_is_success(*read));
  EXPECT_TRUE(cached_parse_has_current_image_metadata(entry, *read));
  EXPECT_EQ(mark_parsed_result_from_cache(*read, true)["fromCache"], true);
  // The status is matched without its outer blanks but with its case, and the parser in the last
  // row rules out even a ready entry.
  for (auto [status, parser, ok] :
       {std::tuple{" ready ", "x", true}, {"Ready", "x", false}, {"ready", "Native-Metadata", false}})
    EXPECT_EQ(parsed_cache_is_success(json{{"status", status}, {"parser", parser}}), ok) << status << parser;
  // Once the content links an image, the metadata must have an imageRefs key; an empty list is
  // enough.
  std::ofstream(entry / "content.md") << "![a](pic.png)";
  EXPECT_FALSE(cached_parse_has_current_image_metadata(entry, json::object()));
  EXPECT_TRUE(cached_parse_has_current_image_metadata(entry, json{{"imageRefs", json::array()}}));
  std::filesystem::remove_all(entry.parent_path());
}

}  // namespace
}  // namespace attachments
