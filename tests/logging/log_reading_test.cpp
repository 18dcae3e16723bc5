#include "logging/log_reading.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "logging/log_files.hpp"
#include "temp_home.hpp"

namespace logging {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using testing::ScopedEnv;

const char* const kFour[] = {"2020-01-01-00-00.log", "UTC+0100_2020-01-01-00-00Z.log",
                             "UTC+0100_2020-01-01-00-00Z-1.log", "UTC-0500_2019-01-01-00-00Z.log"};

class LogReading : public testing::TempHome {
 protected:
  std::vector<std::string> names(const std::vector<RecentRuntimeLogFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.file_name);
    return out;
  }
};

TEST(LogLines, counts_lines_with_something_besides_blanks) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"", 0},          {"\n", 0},   {"a\nb\n\n", 2}, {"a\nb", 2},    {" \t\r\f\n  \n", 0},
      {"a\r\n\r\n", 1}, {"\v\n", 1}, {"x", 1},        {"\n\nx\n", 1}, {"  \t x\n \f", 1},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(count_nonblank_lines(text), count) << '"' << text << '"';
}

TEST_F(LogReading, without_files_paths_name_the_file_a_write_would_start) {
  const std::string before = current_log_file_key();
  auto paths = get_log_paths();
  const std::string after = current_log_file_key();
  ASSERT_TRUE(paths);
  const fs::path home = home_ / app_data_dir_name();
  EXPECT_EQ(paths->app_home, home.string());
  EXPECT_EQ(paths->log_dir, (home / "logs").string());
  EXPECT_THAT(paths->app_log_path, AnyOf((home / "logs" / (before + ".log")).string(),
                                         (home / "logs" / (after + ".log")).string()));
  auto recent = get_recent_runtime_logs(10);
  ASSERT_TRUE(recent);
  EXPECT_TRUE(recent->empty());
  auto zip = create_recent_logs_zip(10);
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error(), "no recent runtime logs available");
  EXPECT_FALSE(fs::exists(home / "logs"));  // reading never creates the folder
}

TEST_F(LogReading, recent_files_are_the_newest_in_log_order_oldest_first) {
  for (const char* name : kFour) write_file(log_dir() / name, std::string(name) + "\n\n");
  EXPECT_EQ(get_log_paths()->app_log_path, (log_dir() / "UTC-0500_2019-01-01-00-00Z.log").string());
  struct Case {
    std::uint64_t limit;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {2, {kFour[2], kFour[3]}},
      {0, {kFour[3]}},
      {1, {kFour[3]}},
      {10, {kFour[0], kFour[1], kFour[2], kFour[3]}},
      {UINT64_MAX, {kFour[0], kFour[1], kFour[2], kFour[3]}},
  };
  for (const auto& c : cases) {
    auto recent = get_recent_runtime_logs(c.limit);
    ASSERT_TRUE(recent);
    EXPECT_EQ(names(*recent), c.names) << c.limit;
    for (const auto& f : *recent) {
      EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.end()), f.file_name + "\n\n");
      EXPECT_EQ(f.line_count, 1u);
    }
  }
}

TEST(LogAnswer, a_file_answer_takes_the_bytes_over_in_order) {
  RecentRuntimeLogFile file{"a.log", std::vector<std::uint8_t>(1 << 16, 'a'), 7};
  const std::uint8_t* bytes = file.bytes.data();
  core::Json answer = to_json(std::move(file));
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer.begin().key(), "fileName");
  EXPECT_EQ(std::next(answer.begin()).key(), "bytes");
  EXPECT_EQ(std::next(answer.begin(), 2).key(), "lineCount");
  EXPECT_EQ(answer["bytes"].get_binary().data(), bytes);  // held once, never copied
  EXPECT_EQ(answer["lineCount"], 7);
}

TEST_F(LogReading, a_listing_failure_fails_reading_but_not_the_paths) {
  write_file(log_dir(), "a file where the folder belongs");
  auto recent = get_recent_runtime_logs(10);
  ASSERT_FALSE(recent);
  EXPECT_EQ(recent.error(), "Not a directory");
  EXPECT_EQ(recent.error().code, core::ErrorCode::io);
  EXPECT_EQ(create_recent_logs_zip(10).error(), "Not a directory");
  const std::string before = current_log_file_key();
  const std::string path = get_log_paths()->app_log_path;
  const std::string after = current_log_file_key();
  EXPECT_THAT(path, AnyOf((log_dir() / (before + ".log")).string(), (log_dir() / (after + ".log")).string()));
}

TEST_F(LogReading, without_a_home_everything_fails_with_its_own_text) {
  ScopedEnv home("HOME", nullptr);
  EXPECT_FALSE(get_log_paths());
  EXPECT_EQ(get_recent_runtime_logs(10).error(), "failed to resolve log directory");
  EXPECT_EQ(create_recent_logs_zip(10).error(), "failed to resolve log directory");
  EXPECT_EQ(open_log_folder().error(), "failed to resolve log directory");
}

TEST_F(LogReading, the_zip_opens_with_standard_unzip) {
  const std::string contents[] = {"{\"a\":1}\n{\"b\":2}\n", std::string(100000, 'x') + "\n\ny", "one\n"};
  for (int i = 0; i < 3; ++i) write_file(log_dir() / kFour[i + 1], contents[i]);
  write_file(log_dir() / kFour[0], "oldest, left out\n");

  const std::string before = current_log_file_key();
  auto zip = create_recent_logs_zip(3);
  const std::string after = current_log_file_key();
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(zip->mime_type, "application/zip");
  EXPECT_THAT(zip->file_name, AnyOf("recent-logs-" + before + ".zip", "recent-logs-" + after + ".zip"));
  EXPECT_EQ(zip->line_count, 2u + 2u + 1u);
  EXPECT_LT(zip->bytes.size(), 2000u);  // deflated, not stored
  const fs::path archive = home_ / "logs.zip";
  write_file(archive, zip->bytes);

  auto listing = core::run_capture({"unzip", "-Z1", archive.string()});
  ASSERT_TRUE(listing && listing->exit_status == 0) << (listing ? listing->err : listing.error().message);
  EXPECT_EQ(listing->out, std::string(kFour[1]) + "\n" + kFour[2] + "\n" + kFour[3] + "\n");

  auto details = core::run_capture({"unzip", "-Z", "-l", archive.string()});
  ASSERT_TRUE(details && details->exit_status == 0);
  for (const char* name : {kFour[1], kFour[2], kFour[3]}) {
    auto line_start = details->out.find(std::string(" ") + name);
    ASSERT_NE(line_start, std::string::npos) << details->out;
    std::string line = details->out.substr(details->out.rfind('\n', line_start) + 1,
                                           line_start - details->out.rfind('\n', line_start));
    EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
    EXPECT_NE(line.find(" unx "), std::string::npos) << line;
    EXPECT_NE(line.find("defN"), std::string::npos) << line;
    EXPECT_NE(line.find("80-Jan-01 00:00"), std::string::npos) << line;
  }
  for (int i = 0; i < 3; ++i) {
    auto extracted = core::run_capture({"unzip", "-p", archive.string(), kFour[i + 1]});
    ASSERT_TRUE(extracted && extracted->exit_status == 0);
    EXPECT_EQ(extracted->out, contents[i]);
  }
  auto check = core::run_capture({"unzip", "-tq", archive.string()});
  EXPECT_EQ(check->exit_status, 0) << check->out;
}

TEST_F(LogReading, open_log_folder_hands_the_folder_to_the_desktop_opener) {
  const fs::path bin = home_ / "bin";
  const fs::path record = home_ / "opened.txt";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + record.string() +
                                   ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" + record.string() +
                                   "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  {
    ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    ASSERT_TRUE(open_log_folder());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One argument, the log folder, which is not created first.
  EXPECT_EQ(read_file(record), "1\n" + log_dir().string() + "\n");
  EXPECT_FALSE(fs::exists(log_dir()));

  ScopedEnv empty_path("PATH", (home_ / "empty").c_str());
  auto missing = open_log_folder();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace logging
