#pragma once
// A private HOME for one test: created empty, removed afterwards, with the previous environment
// put back. USERPROFILE is cleared so that only HOME decides the app home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../support/scoped_env.hpp"
#include "logging/logging.hpp"

namespace logging::testing {

using halvon_test::ScopedEnv;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvon-log-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    home_env_.emplace("HOME", home_.c_str());
    profile_env_.emplace("USERPROFILE", nullptr);
  }
  void TearDown() override {
    profile_env_.reset();
    home_env_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  std::filesystem::path log_dir() const { return home_ / app_data_dir_name() / "logs"; }

  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write_file(const std::filesystem::path& p, std::string_view content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  std::filesystem::path home_;
  std::optional<ScopedEnv> home_env_;
  std::optional<ScopedEnv> profile_env_;
};

}  // namespace logging::testing
