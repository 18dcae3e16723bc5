/*
 * Follows image links in markdown from collection to the local copy. Targets are first found and
 * rewritten as plain text; localize_markdown_images then fetches or copies each one, stores it
 * under the entry's images folder and lists those it refuses in missing. Local files have to lie
 * within the source document's folder, and web images have to pass checks on address and content
 * type.
 */
#include "attachments/images.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/loopback_http.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;

TEST(Images, targets_are_collected_and_rewritten) {
  // The extension is matched in either case and before the query, so x.PNG and i.webp?x=1 count
  // while v.svg does not. Angle brackets and outer spaces are not part of the target.
  auto t = collect_markdown_image_targets(
      "![a](x.PNG) ![b](< my pic.jpg >) ![c]( spaced.gif ) ![d](v.svg) ![e](\") ![f](http://h/i.webp?x=1)");
  EXPECT_EQ(t, (std::vector<std::string>{"x.PNG", "my pic.jpg", "spaced.gif", "http://h/i.webp?x=1"}));
  EXPECT_EQ(rewrite_markdown_image_target("![a](<p.png>) ![b](p.png)", "p.png", "/s/1.png"),
            "![a](/s/1.png) ![b](/s/1.png)");
  // The content type wins over the name, jpeg is shortened to jpg, and png is used when neither
  // gives an answer.
  EXPECT_EQ(markdown_image_extension("a.png", std::string("image/jpeg")), "jpg");
  EXPECT_EQ(markdown_image_extension("a.JPEG?x", std::nullopt), "jpg");
  EXPECT_EQ(markdown_image_extension("a", std::nullopt), "png");
}

TEST(Images, only_images_inside_the_source_folder_are_copied) {
  auto root = fs::temp_directory_path() / ("att-img-" + std::to_string(::getpid()));
  fs::create_directories(root / "doc");
  std::ofstream(root / "doc" / "in.png") << "png";
  std::ofstream(root / "outside.png") << "secret";
  // The link's own path is inside the folder, so it is refused only if the check looks at where
  // the link leads.
  fs::create_symlink(root / "outside.png", root / "doc" / "link.png");
  auto out = localize_markdown_images(root / "entry",
                                      "![1](in.png) ![2](../outside.png) ![3](link.png) ![4](/etc/x.png)",
                                      root / "doc" / "source.pdf", {});
  ASSERT_EQ(out.image_refs.size(), 1u);
  EXPECT_EQ(out.image_refs[0]["original"], "in.png");
  // Refused targets are listed as they were written, in document order.
  EXPECT_EQ(out.missing, (std::vector<std::string>{"../outside.png", "link.png", "/etc/x.png"}));
  EXPECT_NE(out.markdown.find("entry/images/image-001.png)"), std::string::npos);
  fs::remove_all(root);
}

TEST(Images, web_images_are_checked_by_type_size_and_address) {
  test_support::ScriptedHttp server({{200, "GIF89a", "Content-Type: image/gif\r\n"}});
  auto root = fs::temp_directory_path() / ("att-web-" + std::to_string(::getpid()));
  std::string md = "![x](" + server.base() + "/a.png)";
  EXPECT_EQ(localize_markdown_images(root, md, std::nullopt, {}).missing.size(), 1u) << "loopback refused";
  // The same markdown now succeeds, so the address alone caused the refusal above.
  auto allowed = localize_markdown_images(root, md, std::nullopt, {.allow_private_addresses = true});
  ASSERT_EQ(allowed.image_refs.size(), 1u);
  // The address ends in .png, but the server said image/gif, and that decides the stored name.
  EXPECT_TRUE(allowed.image_refs[0]["localPath"].get<std::string>().ends_with("image-001.gif"));
  // A .png address does not help a reply that is declared as HTML.
  test_support::ScriptedHttp html({{200, "<html>", "Content-Type: text/html\r\n"}});
  EXPECT_EQ(
      localize_markdown_images(root, "![x](" + html.base() + "/b.png)", std::nullopt, {true}).missing.size(),
      1u);
  for (auto [ip, blocked] : {std::pair{"10.1.2.3", true},
                             {"192.168.0.1", true},
                             {"::1", true},
                             {"8.8.8.8", false},
                             {"::ffff:127.0.0.1", true},
                             {"2001:4860::1", false}})
    EXPECT_EQ(is_non_public_address(ip), blocked) << ip;
  fs::remove_all(root);
}

}  // namespace
}  // namespace attachments
