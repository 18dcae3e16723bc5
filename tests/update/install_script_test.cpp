#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "core/process.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "update/install.hpp"
#include "update/legacy_cleanup.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;
using halvon_test::read_file;
using halvon_test::ScopedEnv;

TEST(UpgradeScript, ShellEscape) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "''"},
      {"/Users/o'neil/Applications", "'/Users/o'\"'\"'neil/Applications'"},
      {"a$b\\c\nd", "'a$b\\c\nd'"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(shell_escape(in), out);
}

class ScriptTest : public ::testing::Test {
 protected:
  // A home whose name holds an apostrophe, a quotation mark and a backslash.
  halvon_test::TempDir root;
  fs::path home = root.path() / "o'neil \"q\" \\b";
  ScopedEnv home_env{"HOME", nullptr};
  ScopedEnv tmp_env{"TMPDIR", root.path().c_str()};

  void SetUp() override {
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
  }

  ScriptValues values() {
    ScriptValues v;
    v.pid = 999999999;  // no such process: the wait ends at once
    v.src_app = (home / "mnt" / "Halvon.app").string();
    v.dst_app = (home / "Applications" / "Halvon.app").string();
    v.mount_point = (home / "mnt").string();
    v.log_file = (home / "upgrade.log").string();
    v.fail_status = (home / "notice dir" / "update-failure.json").string();
    v.dmg_path = (home / "x.dmg").string();
    v.current_version = "3.5.0";
    v.expected_version = "";
    v.current_app = v.dst_app;
    v.tools_dir = (home / "tools").string();
    return v;
  }

  int run_script(const ScriptValues& v) {
    fs::path script = home / "upgrade.sh";
    std::ofstream(script) << render_upgrade_script(v);
    auto r = core::run_capture({"bash", script.string()});
    return r ? r->exit_status : -1;
  }
};

TEST_F(ScriptTest, TextParsesAndKeepsValuesExact) {
  ScriptValues v = values();
  std::string text = render_upgrade_script(v);
  EXPECT_TRUE(text.starts_with("#!/bin/bash\nset -euo pipefail\nAPP_PID=999999999\nSRC_APP='"));
  EXPECT_NE(text.find("\nEXPECTED_VERSION=''\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("} >> \"$LOG_FILE\" 2>&1\n"));
  fs::path script = home / "check.sh";
  std::ofstream(script) << text;
  auto syntax = core::run_capture({"bash", "-n", script.string()});
  ASSERT_TRUE(syntax);
  EXPECT_EQ(syntax->exit_status, 0) << syntax->err;
  // The variables hold the paths exactly.
  std::ofstream(home / "vars.sh") << text.substr(0, text.find("{\n")) << "printf '%s' \"$DST_APP\"\n";
  auto vars = core::run_capture({"bash", (home / "vars.sh").string()});
  EXPECT_EQ(vars->out, v.dst_app);
}

TEST_F(ScriptTest, FailedCopyLeavesANoticeThatReadsBack) {
  ScriptValues v = values();
  ASSERT_TRUE(write_update_tools(v.tools_dir));
  // No source bundle: the copy fails, the old target stays, the notice is written.
  fs::create_directories(fs::path(v.dst_app) / "Contents");
  std::ofstream(fs::path(v.dst_app) / "Contents" / "old") << "old";
  EXPECT_EQ(run_script(v), 1);
  EXPECT_EQ(read_file(fs::path(v.dst_app) / "Contents" / "old"), "old");
  auto notice = nlohmann::json::parse(read_file(v.fail_status));
  EXPECT_EQ(notice["message"], "ditto copy failed; target may be read-only or permission denied");
  EXPECT_EQ(notice["installerPath"], v.dmg_path);
  EXPECT_EQ(notice["targetApp"], v.dst_app);
  EXPECT_EQ(notice["expectedVersion"], "");
  EXPECT_EQ(notice["createdAtMs"].get<std::uint64_t>() % 1000, 0u);
}

TEST_F(ScriptTest, SuccessfulCopySwapsTheBundleAndRemovesTheLegacyOne) {
  ScriptValues v = values();
  ASSERT_TRUE(write_update_tools(v.tools_dir));
  fs::path src = fs::path(v.src_app) / "Contents" / "MacOS";
  fs::create_directories(src);
  std::ofstream(src / "halvon") << "#!/bin/sh\necho started > \"$(dirname \"$0\")/../../../launched\"\n";
  fs::permissions(src / "halvon", fs::perms::owner_all);
  fs::path legacy = home / "Applications" / "Halvon-Brightlift.app";
  fs::create_directories(legacy);
  v.current_app = legacy.string();
  EXPECT_EQ(run_script(v), 0) << read_file(v.log_file);
  EXPECT_TRUE(fs::exists(fs::path(v.dst_app) / "Contents" / "MacOS" / "halvon"));
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_FALSE(fs::exists(v.mount_point));
  EXPECT_FALSE(fs::exists(v.fail_status));
}

TEST_F(ScriptTest, SuccessLeavesNoImageOrToolsBehindButKeepsItsScriptAndAnInstallerOfTheUser) {
  struct Case {
    const char* what;
    bool image_in_temp_root;
  };
  for (const Case& c : {Case{"downloaded image", true}, Case{"local installer", false}}) {
    ScriptValues v = values();
    v.temp_root = (home / "temp root").string();
    fs::create_directories(v.temp_root);
    v.dmg_path = c.image_in_temp_root ? v.temp_root + "/Halvon-3.6.0.dmg" : (home / "dist.dmg").string();
    std::ofstream(v.dmg_path) << "image";
    ASSERT_TRUE(write_update_tools(v.tools_dir));
    fs::path src = fs::path(v.src_app) / "Contents" / "MacOS";
    fs::create_directories(src);
    std::ofstream(src / "halvon") << "#!/bin/sh\n";
    fs::permissions(src / "halvon", fs::perms::owner_all);
    fs::create_directories(home / "Applications");
    EXPECT_EQ(run_script(v), 0) << c.what << read_file(v.log_file);
    EXPECT_NE(fs::exists(v.dmg_path), c.image_in_temp_root) << c.what;
    EXPECT_FALSE(fs::exists(v.tools_dir)) << c.what;
    // The script stays beside its log in the private folder, for whoever reads what it did.
    EXPECT_TRUE(fs::exists(home / "upgrade.sh")) << c.what;
    EXPECT_TRUE(fs::exists(fs::path(v.dst_app) / "Contents" / "MacOS" / "halvon")) << c.what;
    fs::remove_all(v.dst_app);
  }
}

TEST_F(ScriptTest, ConsumingTheNotice) {
  fs::path path = update_failure_status_path_current();
  EXPECT_EQ(path.filename(), "update-failure.json");
  struct Case {
    std::string text;
    nlohmann::ordered_json answer;  // compared in order: the notice's keys keep theirs
    bool kept;
  };
  const Case cases[] = {
      {R"({"message":"m","installerPath":"/x.dmg"})"
       "\n",
       {{"message", "m"}, {"installerPath", "/x.dmg"}},
       false},
      {"[1,2]", nlohmann::ordered_json::array({1, 2}), false},
      {"not json", nullptr, false},
      // Nested past any notice: refused like other outside JSON, never walked to the bottom.
      {std::string(200000, '[') + std::string(200000, ']'), nullptr, false},
      {"\xff\xfe", nullptr, true},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary) << c.text;
    EXPECT_EQ(consume_update_failure_notice(), c.answer) << c.text;
    EXPECT_EQ(fs::exists(path), c.kept) << c.text;
    fs::remove(path);
  }
  EXPECT_TRUE(consume_update_failure_notice().is_null());
}

TEST(LegacyCleanup, DecisionAndCandidates) {
  EXPECT_TRUE(should_cleanup_legacy_app_bundle("/A/Halvon.app", "/B/HalvoN-Brightlift.app"));
  EXPECT_FALSE(should_cleanup_legacy_app_bundle("/A/Halvon copy.app", "/B/Halvon-Brightlift.app"));
  EXPECT_FALSE(should_cleanup_legacy_app_bundle("/A/Halvon.app", "/B/halvon-brightlift.app"));
  halvon_test::TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  auto c = legacy_app_cleanup_candidates();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[3], home.path() / "Applications" / "HalvoN-Brightlift.app");
  fs::create_directories(c[2] / "Contents");
  cleanup_legacy_apps_now(home.path() / "Applications" / "Halvon.app");
  EXPECT_FALSE(fs::exists(c[2]));
}

}  // namespace
}  // namespace update
