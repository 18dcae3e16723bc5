#include "logging/log_config.hpp"

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace logging {
namespace {

using Levels = std::vector<std::string>;
using testing::ScopedEnv;

const Levels kDefault = {"audit", "error", "warn", "info"};

TEST(LogLevels, lists_keep_exact_names_once_in_canonical_order) {
  const std::pair<const char*, Levels> cases[] = {
      {"debug, ERROR ,bogus,error", {"error", "debug"}},
      {"warning", kDefault},  // "warning" is a record spelling, not a list name
      {"", kDefault},
      {",,, ,", kDefault},
      {"info", {"info"}},
      {"debug,info,warn,error,audit", {"audit", "error", "warn", "info", "debug"}},
      {"\tAudit\n", {"audit"}},
  };
  for (const auto& [csv, levels] : cases) EXPECT_EQ(parse_log_levels_csv(csv), levels) << csv;
  EXPECT_EQ(normalize_log_levels({}), kDefault);
  EXPECT_EQ(normalize_log_levels({"INFO", "nope"}), Levels{"info"});
}

class LogConfigLoad : public testing::TempHome {
 protected:
  void write_config(const std::string& text) {
    write_file(home_ / app_data_dir_name() / "config.json", text);
  }
};

TEST_F(LogConfigLoad, config_file_then_LEVELS_then_LEVEL_then_default) {
  const std::string too_deep(1000, '[');
  struct Case {
    const char* levels_env;
    const char* level_env;
    const char* config;  // nullptr: no file
    Levels expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, kDefault},
      {"debug,ERROR", nullptr, nullptr, {"error", "debug"}},
      {nullptr, "warn", nullptr, {"warn"}},
      {"error", "debug", nullptr, {"error"}},
      {"bogus", "debug", nullptr, kDefault},  // set but useless: LEVEL is not consulted
      {"", "debug", nullptr, kDefault},
      {"error", nullptr, R"({"logLevels":["debug"]})", {"debug"}},
      {"error", nullptr, R"({"logLevels":[]})", kDefault},
      {"error", nullptr, R"({"logLevels":["bogus", 7, "WARN"]})", {"warn"}},
      {"error", nullptr, R"({"logLevels":"info, debug"})", {"info", "debug"}},
      {"error", nullptr, R"({"logLevels":3})", {"error"}},
      {"error", nullptr, R"({"logLevels":null})", {"error"}},
      {"error", nullptr, R"({"logLevels":{"a":1}})", {"error"}},
      {"error", nullptr, R"({"other":1})", {"error"}},
      {"error", nullptr, R"(["debug"])", {"error"}},
      {"error", nullptr, "{not json", {"error"}},
      {"error", nullptr, too_deep.c_str(), {"error"}},  // too deep: ignored, no crash
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home_ / app_data_dir_name() / "config.json");
    if (c.config) write_config(c.config);
    ScopedEnv a("HALVON_LOG_LEVELS", c.levels_env);
    ScopedEnv b("HALVON_LOG_LEVEL", c.level_env);
    RuntimeLogConfig config = load_runtime_log_config();
    EXPECT_TRUE(config.log_to_file);
    EXPECT_EQ(config.log_levels, c.expected)
        << (c.levels_env ? c.levels_env : "-") << " / " << (c.level_env ? c.level_env : "-") << " / "
        << (c.config ? c.config : "-");
  }
}

TEST_F(LogConfigLoad, set_stores_normalised_levels_and_logging_to_file) {
  ScopedEnv a("HALVON_LOG_LEVELS", nullptr);
  ScopedEnv b("HALVON_LOG_LEVEL", nullptr);
  EXPECT_EQ(get_runtime_log_config().log_levels, kDefault);
  EXPECT_FALSE(is_level_enabled("debug"));

  RuntimeLogConfig stored = set_runtime_log_config(false, {"INFO", "unknown"});
  EXPECT_EQ(stored, (RuntimeLogConfig{true, {"info"}}));
  EXPECT_EQ(get_runtime_log_config(), stored);
  EXPECT_TRUE(is_level_enabled("info"));
  EXPECT_FALSE(is_level_enabled("error"));
  EXPECT_EQ(to_json(stored).dump(), R"({"logToFile":true,"logLevels":["info"]})");

  EXPECT_EQ(set_runtime_log_config(true, {}).log_levels, kDefault);
  // Loaded once per process: later changes of the environment are not read again.
  ScopedEnv later("HALVON_LOG_LEVELS", "debug");
  EXPECT_EQ(get_runtime_log_config().log_levels, kDefault);
}

}  // namespace
}  // namespace logging
