#include "logging/log_files.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <ctime>
#include <random>

#include "temp_home.hpp"

namespace logging {
namespace {

using testing::ScopedEnv;

std::time_t utc(int year, int mon, int day, int hour, int min) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  return timegm(&t);
}

TEST(LogFileKey, writes_the_local_offset_then_the_utc_minute) {
  const std::time_t moment = utc(2025, 3, 3, 12, 5);
  struct Case {
    long offset;
    const char* key;
  };
  const Case cases[] = {
      {2 * 3600, "UTC+0200_2025-03-03-12-05Z"},
      {-(3 * 3600 + 1800), "UTC-0330_2025-03-03-12-05Z"},
      {0, "UTC+0000_2025-03-03-12-05Z"},
      {5 * 3600 + 30 * 60 + 45, "UTC+0530_2025-03-03-12-05Z"},  // seconds of the offset are dropped
      {-30, "UTC+0000_2025-03-03-12-05Z"},                      // under a minute west is still "+"
      {25 * 3600 + 59 * 60, "UTC+2559_2025-03-03-12-05Z"},
      {26 * 3600, "UTC+0000_2025-03-03-12-05Z"},  // 26 hours or more: treated as unknown
      {-26 * 3600, "UTC+0000_2025-03-03-12-05Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_file_key_at(moment, c.offset), c.key) << c.offset;
  EXPECT_EQ(log_file_key_at(utc(10000, 1, 1, 0, 0), 0), "UTC+0000_1970-01-01-00-00Z");
  EXPECT_EQ(log_file_key_at(utc(-1, 6, 1, 0, 0), 3600), "UTC+0100_1970-01-01-00-00Z");
}

TEST(LogFileKey, current_key_follows_TZ) {
  struct Case {
    const char* tz;
    const char* prefix;
  };
  const Case cases[] = {
      {"UTC0", "UTC+0000_"},
      {"XXX-2", "UTC+0200_"},  // POSIX offsets count west, so this is two
                               // hours east
      {"<-0330>3:30", "UTC-0330_"},
      {"ABC-5:30:45", "UTC+0530_"},
      {"Asia/Kolkata", "UTC+0530_"},
      {"Asia/Kathmandu", "UTC+0545_"},
  };
  for (const auto& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    std::string before = log_file_key_at(std::time(nullptr), 0).substr(9);
    std::string key = current_log_file_key();
    std::string after = log_file_key_at(std::time(nullptr), 0).substr(9);
    EXPECT_EQ(key.size(), 26u);
    EXPECT_EQ(key.substr(0, 9), c.prefix) << c.tz;
    EXPECT_TRUE(key.substr(9) == before || key.substr(9) == after) << key << " is not the UTC minute";
  }
  ::tzset();
}

TEST(LogFileName, names_are_parsed_into_key_and_index) {
  const std::string key = "UTC+0200_2025-03-03-12-05Z";
  struct Case {
    std::string name;
    std::optional<LogFileName> parsed;
  };
  const Case cases[] = {
      {key + ".log", LogFileName{key, 0}},
      {key + "-1.log", LogFileName{key, 1}},
      {key + "-01.log", LogFileName{key, 1}},
      {key + "-+7.log", LogFileName{key, 7}},
      {key + "-18446744073709551615.log", LogFileName{key, UINT64_MAX}},
      {"UTC-0330_2025-03-03-12-05Z.log", LogFileName{"UTC-0330_2025-03-03-12-05Z", 0}},
      {"2025-03-03-12-05.log", LogFileName{"2025-03-03-12-05", 0}},
      {"2025-03-03-12-05-12.log", LogFileName{"2025-03-03-12-05", 12}},
      {"9999-99-99-99-99.log", LogFileName{"9999-99-99-99-99", 0}},  // only the shape is checked
      // rejected
      {key + "-0.log", std::nullopt},
      {key + "-00.log", std::nullopt},
      {key + "-.log", std::nullopt},
      {key + "_1.log", std::nullopt},
      {key + "-1a.log", std::nullopt},
      {key + "--1.log", std::nullopt},
      {key + "-18446744073709551616.log", std::nullopt},
      {key + ".LOG", std::nullopt},
      {key + ".log.gz", std::nullopt},
      {key, std::nullopt},
      {".log", std::nullopt},
      {"UTC*0200_2025-03-03-12-05Z.log", std::nullopt},
      {"UTC+02a0_2025-03-03-12-05Z.log", std::nullopt},
      {"UTC+0200-2025-03-03-12-05Z.log", std::nullopt},
      {"UTC+0200_2025-03-03-12-05X.log", std::nullopt},
      {"UTC+0200_2025/03-03-12-05Z.log", std::nullopt},
      {"2025-03-03-12-05-.log", std::nullopt},
      {"2025-03-03-12-05_1.log", std::nullopt},
      {"2025-03-03-12-0.log", std::nullopt},
      {"2025-03-03-12-055.log", std::nullopt},
      {"2025-03-03-12-\xc3\xa9.log", std::nullopt},  // a multi-byte character where a digit belongs
      {"app.log", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_runtime_log_name(c.name), c.parsed) << c.name;
  EXPECT_EQ(log_file_name(key, 0), key + ".log");
  EXPECT_EQ(log_file_name(key, 3), key + "-3.log");
}

TEST(LogFileName, written_names_parse_back_and_mangled_ones_never_crash) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    long offset = static_cast<long>(rng() % (52 * 3600)) - 26 * 3600;
    std::time_t at = static_cast<std::time_t>(rng() % 4'000'000'000ULL);
    std::uint64_t index = i % 3 == 0 ? 0 : rng();
    if (index == 0 && i % 3 != 0) index = 1;
    std::string key = log_file_key_at(at, offset);
    std::string name = log_file_name(key, index);
    EXPECT_EQ(parse_runtime_log_name(name), (LogFileName{key, index})) << name;
    // Flip one byte anywhere: the parser answers something or nothing, and an answer is a name
    // this writer could have produced for that key.
    name[rng() % name.size()] = static_cast<char>(rng() % 256);
    if (auto parsed = parse_runtime_log_name(name)) {
      EXPECT_EQ(parse_runtime_log_name(log_file_name(parsed->key, parsed->index)), parsed);
    }
  }
}

TEST(TimeKey, only_the_shape_of_the_first_sixteen_bytes_counts) {
  EXPECT_TRUE(is_valid_time_key("2025-03-03-12-05"));
  EXPECT_TRUE(is_valid_time_key("2025-03-03-12-05 and more"));
  EXPECT_FALSE(is_valid_time_key("2025-03-03-12-0"));
  EXPECT_FALSE(is_valid_time_key("2025-03-03T12-05"));
  EXPECT_FALSE(is_valid_time_key("2025-3-03-12-05-"));
}

class LogListing : public testing::TempHome {};

TEST_F(LogListing, lists_regular_log_files_in_log_order) {
  const auto dir = home_ / "logs";
  for (const char* name : {"UTC-0100_2020-01-01-00-00Z.log", "UTC+0200_2030-01-01-00-00Z-2.log",
                           "UTC+0200_2030-01-01-00-00Z-10.log", "UTC+0200_2030-01-01-00-00Z.log",
                           "2099-12-31-23-59.log", "2001-01-01-00-00-1.log", "notes.txt", "app.log"})
    write_file(dir / name, "x\n");
  std::filesystem::create_directory(dir / "UTC+0000_2020-01-01-00-00Z.log");
  std::filesystem::create_symlink(dir / "notes.txt", dir / "UTC+0000_2021-01-01-00-00Z.log");

  auto files = collect_parsed_log_files(dir);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> names;
  for (const auto& f : *files) {
    names.push_back(f.path.filename().string());
    EXPECT_EQ(f.path.parent_path(), dir);
  }
  // Short-form keys sort first (a digit is below "U"); "+" offsets before "-" whatever the time.
  const std::vector<std::string> expected = {"2001-01-01-00-00-1.log",
                                             "2099-12-31-23-59.log",
                                             "UTC+0200_2030-01-01-00-00Z.log",
                                             "UTC+0200_2030-01-01-00-00Z-2.log",
                                             "UTC+0200_2030-01-01-00-00Z-10.log",
                                             "UTC-0100_2020-01-01-00-00Z.log"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(files->back().index, 0u);
  EXPECT_EQ((*files)[4].index, 10u);
}

TEST_F(LogListing, a_missing_folder_is_empty_and_a_file_in_its_place_fails) {
  auto missing = collect_parsed_log_files(home_ / "nowhere");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  write_file(home_ / "plain", "");
  auto plain = collect_parsed_log_files(home_ / "plain");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Not a directory");
}

}  // namespace
}  // namespace logging
