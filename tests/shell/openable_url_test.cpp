/*
 * Pins down which links may be handed to the desktop's opener and how a link that failed to open
 * is named in a warning. The first tests put short edge cases and very long links through the same
 * yes-or-no check. The last one builds the opener's full error text and expects the link inside it
 * to be shortened while the reason stays whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/shell_state.hpp"

namespace {

TEST(OpenableUrl, web_mail_and_phone_addresses_with_something_after_the_scheme) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.test/a?b=c", true},
      {"http://a/", true},
      {"https://ab", true},
      {"https://_x", true},
      {"mailto:ab", true},
      {"mailto:a b", true},
      {"tel:12", true},
      {"https://ab\n", true},
      {"https://a\tb", true},
      {std::string("https://a\0b", 11), true},
      {"https://a", false},
      {"https://", false},
      {"https://-x", false},
      {"https:///x", false},
      {"https://a\nb", false},
      {"https://a\rb", false},
      {"https://\xc3\xa9x", false},
      {"HTTPS://example.test", false},
      {" https://example.test", false},
      {"httpx://ab", false},
      {"ftp://example.test", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:", false},
      {"tel:+123", false},
      {"", false},
  };
  for (const auto& [url, openable] : cases) EXPECT_EQ(shell::is_openable_url(url), openable) << url;
}

// Links as long as a page or a model's answer can make them are judged without recursion.
TEST(OpenableUrl, links_of_a_million_characters_are_judged) {
  for (std::size_t length : {100'009u, 1'000'009u}) {
    EXPECT_TRUE(shell::is_openable_url("https://" + std::string(length, 'a')));
    EXPECT_TRUE(shell::is_openable_url("mailto:a" + std::string(length, '.')));
    // The break right after the single "a" must refuse the link, however many good characters
    // follow.
    EXPECT_FALSE(shell::is_openable_url("https://a\n" + std::string(length, 'a')));
    EXPECT_FALSE(shell::is_openable_url("ftp://" + std::string(length, 'a')));
  }
}

// A clicked link that failed to open is named on standard error without what may carry a token.
TEST(LinkWarning, a_failed_link_is_named_without_its_query_or_fragment_and_cut_to_its_start) {
  const std::string long_host = "https://" + std::string(1'000'000, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.test/account/usage?access_token=t0k", "https://example.test/account/usage"},
      {"https://example.test/a#access_token=t0k", "https://example.test/a"},
      {"https://ab?t0k#t0k", "https://ab"},
      {"mailto:a@example.test?subject=t0k&body=t0k", "mailto:a@example.test"},
      {"https://example.test/plain", "https://example.test/plain"},
      {long_host + "?t0k", long_host.substr(0, 200)},
  };
  for (const auto& [link, shown] : cases) {
    for (std::string why : {"xdg-open exited with status 3", "No such file or directory"}) {
      const std::string warning = shell::link_open_warning(link, "failed to open " + link + ": " + why);
      // Only the link's first 80 characters label a failure, or a million would be printed.
      EXPECT_EQ(warning, "failed to open " + shown + ": " + why) << link.substr(0, 80);
      EXPECT_EQ(warning.find("t0k"), std::string::npos) << link.substr(0, 80);
    }
  }
}

}  // namespace
