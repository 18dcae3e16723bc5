#include "shell/web_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.hpp"

namespace {

TEST(RecoveredPageUrl, AddsTheMarkAndKeepsQueryAndFragment) {
  struct Case {
    const char* url;
    const char* want;
  };
  // The mark belongs to the query, so it goes in before any "#" and is joined with "&" when a
  // query is already there.
  for (const Case& c :
       {Case{"halvon://app/index.html", "halvon://app/index.html?recovered=web-process"},
        Case{"halvon://app/index.html?x=1", "halvon://app/index.html?x=1&recovered=web-process"},
        Case{"halvon://app/index.html#/chat", "halvon://app/index.html?recovered=web-process#/chat"}})
    EXPECT_EQ(shell::recovered_page_url(c.url), c.want) << c.url;
}

TEST(OnlySoftwareGl, DecidesByRenderNodeAndTheSoftwareSwitch) {
  halvon_test::TempDir dir;
  const auto dri = dir.path() / "dri";
  EXPECT_TRUE(shell::only_software_gl(dri, nullptr)) << "no /dev/dri at all";
  std::filesystem::create_directories(dri);
  std::ofstream(dri / "card0").put('\n');
  EXPECT_TRUE(shell::only_software_gl(dri, nullptr)) << "a card node alone cannot render";
  std::ofstream(dri / "renderD128").put('\n');
  EXPECT_FALSE(shell::only_software_gl(dri, nullptr));
  // An empty switch or "0" counts as unset, so the render node decides; "1" overrules the node.
  EXPECT_FALSE(shell::only_software_gl(dri, ""));
  EXPECT_FALSE(shell::only_software_gl(dri, "0"));
  EXPECT_TRUE(shell::only_software_gl(dri, "1")) << "Mesa told to draw in software";
}

}  // namespace
