#include "logging/writer.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "logging/log_config.hpp"
#include "logging/logging.hpp"
#include "logging/retention.hpp"
#include "temp_home.hpp"

namespace logging {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;

class Writer : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    set_runtime_log_config(true, {"audit", "error", "warn", "info"});
  }
  void TearDown() override {
    set_folder_check_policy({});
    set_log_write_call(nullptr);
    TempHome::TearDown();
  }

  // For tests that change the folder behind the writer's back and expect the very next record
  // to see it.
  static void check_folder_at_every_record() { set_folder_check_policy({1, std::chrono::milliseconds(0)}); }

  LogInput record(std::string event, std::optional<std::string> level = std::nullopt) {
    LogInput in;
    in.source = "test";
    in.event = std::move(event);
    in.level = std::move(level);
    return in;
  }

  std::vector<std::string> log_names() {
    std::vector<std::string> names;
    auto files = collect_parsed_log_files(log_dir());
    for (const auto& f : *files) names.push_back(f.path.filename().string());
    return names;
  }

  std::vector<json> all_records() {
    std::vector<json> out;
    auto files = collect_parsed_log_files(log_dir());
    for (const auto& f : *files) {
      std::string content = read_file(f.path);
      EXPECT_TRUE(content.empty() || content.back() == '\n') << f.path;
      std::size_t start = 0;
      while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        out.push_back(json::parse(content.substr(start, end - start)));
        start = end + 1;
      }
    }
    return out;
  }

  // Runs `body` on an empty log folder until it starts and ends within one clock minute, so that
  // every file it starts shares the returned key. The body records, it does not assert: a run cut
  // by a minute boundary is simply repeated.
  template <class F>
  std::string with_stable_key(F body) {
    check_folder_at_every_record();  // the folder is removed between attempts
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string key = current_log_file_key();
      fs::remove_all(log_dir());
      body(key);
      if (current_log_file_key() == key) return key;
    }
    ADD_FAILURE() << "the clock kept crossing minute boundaries";
    return {};
  }

  static void make_file(const fs::path& p, std::uintmax_t size) {
    write_file(p, "");
    fs::resize_file(p, size);
  }
};

TEST_F(Writer, appends_one_compact_sorted_line_to_the_current_key_file) {
  LogInput in = record("ui.clicked", "WARNING ");
  in.component = "panel";
  in.message = " Clicked \"send\" ";
  in.sessionId = "s-1";
  in.data = json{{"token", "abc"}, {"n", 1.5}};
  const std::string before = current_log_file_key();
  ASSERT_TRUE(write_log(in));
  const std::string after = current_log_file_key();

  auto names = log_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], ::testing::AnyOf(before + ".log", after + ".log"));
  std::string content = read_file(log_dir() / names[0]);
  json parsed = json::parse(content);
  std::string ts = parsed.at("ts");
  EXPECT_EQ(content,
            R"({"component":"panel","data":{"n":1.5,"token":"[REDACTED]"},"event":"ui.clicked",)"
            R"("level":"warn","message":"Clicked \"send\"","sessionId":"s-1","source":"test","ts":")" +
                ts + "\"}\n");
  EXPECT_TRUE(ts.ends_with("Z") && ts.size() >= 20 && ts[10] == 'T');
  if (ts.find('.') != std::string::npos) {
    EXPECT_NE(ts[ts.size() - 2], '0') << ts;
  }
}

TEST_F(Writer, levels_outside_the_configuration_write_nothing) {
  EXPECT_TRUE(write_log(record("dropped", "debug")));
  EXPECT_FALSE(fs::exists(log_dir()));
  ASSERT_TRUE(write_log(record("kept", "nonsense")));
  set_runtime_log_config(true, {"debug"});
  ASSERT_TRUE(write_log(record("now kept", "DEBUG")));
  EXPECT_TRUE(write_log(record("now dropped")));
  auto records = all_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["level"], "info");
  EXPECT_EQ(records[1]["level"], "debug");
}

TEST_F(Writer, a_line_that_fills_the_file_exactly_still_goes_into_it) {
  const fs::path dir = log_dir();
  make_file(dir / "UTC+0000_2020-01-01-00-00Z.log", kRotationBytes - 100);
  auto files = *collect_parsed_log_files(dir);
  EXPECT_EQ(choose_log_target(dir, files, 100, kRotationBytes - 100), dir / "UTC+0000_2020-01-01-00-00Z.log");
  const std::string before = current_log_file_key();
  const fs::path fresh = choose_log_target(dir, files, 101, kRotationBytes - 100);
  const std::string after = current_log_file_key();
  EXPECT_THAT(fresh, ::testing::AnyOf(dir / (before + ".log"), dir / (after + ".log")));
  EXPECT_EQ(choose_log_target(dir, files, 1, std::nullopt).parent_path(), dir);  // size unknown: a new file
  EXPECT_EQ(choose_log_target(dir, {}, 1, std::nullopt).filename().string().size(), 30u);
}

TEST_F(Writer, new_files_under_one_key_take_the_next_index) {
  std::vector<bool> written;
  const std::string key = with_stable_key([&](const std::string& k) {
    written.clear();
    make_file(log_dir() / (k + ".log"), kRotationBytes);
    written.push_back(write_log(record("first")).has_value());
    make_file(log_dir() / (k + "-1.log"), kRotationBytes);
    written.push_back(write_log(record("second")).has_value());
  });
  EXPECT_EQ(written, (std::vector<bool>{true, true}));
  EXPECT_EQ(log_names(), (std::vector<std::string>{key + ".log", key + "-1.log", key + "-2.log"}));
  EXPECT_EQ(json::parse(read_file(log_dir() / (key + "-2.log")))["event"], "second");
}

TEST_F(Writer, a_line_longer_than_the_limit_gets_a_file_of_its_own) {
  LogInput big = record("big");
  big.data = json::array();
  for (int i = 0; i < 2700; ++i) big.data->push_back(std::string(2000, 'x'));  // about 5.4 MB
  // The writer's own rotation counts at once, whether or not it looks at the folder again: with
  // the everyday policy no look falls between these records.
  const std::pair<const char*, FolderCheckPolicy> policies[] = {
      {"looking at every record", {1, std::chrono::milliseconds(0)}},
      {"everyday policy", {}},
  };
  for (const auto& [what, policy] : policies) {
    std::vector<bool> written;
    const std::string key = with_stable_key([&](const std::string&) {
      written.clear();
      written.push_back(write_log(record("small")).has_value());
      set_folder_check_policy(policy);
      written.push_back(write_log(big).has_value());
      written.push_back(write_log(record("after")).has_value());
      written.push_back(write_log(record("later")).has_value());
      check_folder_at_every_record();
    });
    EXPECT_EQ(written, (std::vector<bool>{true, true, true, true})) << what;
    auto names = log_names();
    ASSERT_EQ(names, (std::vector<std::string>{key + ".log", key + "-1.log", key + "-2.log"})) << what;
    EXPECT_EQ(read_file(log_dir() / names[0]).find("\"after\""), std::string::npos) << what;
    EXPECT_GT(fs::file_size(log_dir() / names[1]), kRotationBytes) << what;
    std::string third = read_file(log_dir() / names[2]);
    EXPECT_EQ(json::parse(third.substr(0, third.find('\n')))["event"], "after") << what;
    EXPECT_NE(third.find("\"later\""), std::string::npos) << what;
  }
}

TEST_F(Writer, files_its_own_retention_deletes_leave_the_listing_at_once) {
  // Four files of an earlier minute, the newest full: the next record starts a file of its own
  // and retention deletes the oldest file; the record after it deletes the next oldest, which
  // leaves three. Records after that keep going to the new file and neither delete nor look at
  // the folder: the files the writer deleted itself are gone from its listing at once. A file
  // someone else adds meanwhile, the oldest of all, shows it: a writer that read the folder again
  // would find four files and delete that one.
  const fs::path dir = log_dir();
  const fs::path added = dir / "UTC+0000_2019-12-31-23-59Z.log";
  const std::string key = with_stable_key([&](const std::string&) {
    for (int i = 0; i < 4; ++i) {
      fs::path p = dir / ("UTC+0000_2020-01-01-00-0" + std::to_string(i) + "Z.log");
      make_file(p, i == 3 ? kRotationBytes : 10);
      timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
    (void)write_log(record("one"));  // looks at the folder: the files above are news
    // From here on the writer does not look for changes made by others: whatever it reads of
    // the folder now, it reads for its own retention.
    set_folder_check_policy({std::numeric_limits<std::uint32_t>::max(), std::chrono::hours(24)});
    (void)write_log(record("two"));
    make_file(added, 10);
    timespec oldest[2] = {{900, 0}, {900, 0}};
    ::utimensat(AT_FDCWD, added.c_str(), oldest, 0);
    for (const char* event : {"three", "four"}) (void)write_log(record(event));
    check_folder_at_every_record();
  });
  EXPECT_TRUE(fs::exists(added)) << "the folder was read again for files the writer had deleted";
  EXPECT_EQ(log_names(),
            (std::vector<std::string>{"UTC+0000_2019-12-31-23-59Z.log", "UTC+0000_2020-01-01-00-02Z.log",
                                      "UTC+0000_2020-01-01-00-03Z.log", key + ".log"}));
  std::string fresh = read_file(dir / (key + ".log"));
  for (const char* event : {"\"one\"", "\"two\"", "\"three\"", "\"four\""})
    EXPECT_NE(fresh.find(event), std::string::npos) << event;
}

TEST_F(Writer, retention_keeps_the_newest_three_by_modification_time) {
  const fs::path dir = log_dir();
  // Log order and age disagree on purpose: retention goes by modification time.
  const std::vector<std::pair<std::string, std::time_t>> files = {{"2020-01-01-00-00.log", 5000},
                                                                  {"2020-01-01-00-01.log", 1000},
                                                                  {"2020-01-01-00-02.log", 4000},
                                                                  {"2020-01-01-00-03.log", 2000},
                                                                  {"UTC+0000_2020-01-01-00-04Z.log", 500}};
  for (const auto& [name, mtime] : files) {
    write_file(dir / name, "{}\n");
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
  }
  write_file(dir / "notes.txt", "keep me");
  // The newest in log order is the target and the oldest by time: it must survive.
  ASSERT_TRUE(write_log(record("kept")));
  EXPECT_EQ(log_names(), (std::vector<std::string>{"2020-01-01-00-00.log", "2020-01-01-00-02.log",
                                                   "UTC+0000_2020-01-01-00-04Z.log"}));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
}

TEST_F(Writer, changes_made_by_others_between_records_count_at_the_next_record) {
  check_folder_at_every_record();
  enum class Lands { Anywhere, ElsewhereThanBefore, InNewerFile };
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& current)> change;
    Lands lands;
  };
  const std::string newer = "UTC-2300_2099-01-01-00-00Z.log";  // sorts after every "+" key
  const Case cases[] = {
      {"current file deleted", [](auto&, auto& cur) { fs::remove(cur); }, Lands::Anywhere},
      {"current file renamed", [](auto& dir, auto& cur) { fs::rename(cur, dir / "moved.txt"); },
       Lands::Anywhere},
      {"newer file added", [&](auto& dir, auto&) { write_file(dir / newer, "{}\n"); }, Lands::InNewerFile},
      {"current file filled by another writer",
       [](auto&, auto& cur) { fs::resize_file(cur, kRotationBytes); }, Lands::ElsewhereThanBefore},
      {"folder removed", [](auto& dir, auto&) { fs::remove_all(dir); }, Lands::Anywhere},
  };
  for (const auto& c : cases) {
    fs::remove_all(log_dir());
    ASSERT_TRUE(write_log(record("first")));
    ASSERT_TRUE(write_log(record("second")));  // the folder is known and the file open by now
    const fs::path current = log_dir() / log_names().back();
    c.change(log_dir(), current);
    ASSERT_TRUE(write_log(record("after"))) << c.what;
    // The record is in a log file of the folder as it is now, never in a deleted or moved one.
    std::vector<fs::path> holders;
    auto files = collect_parsed_log_files(log_dir());
    for (const auto& f : *files)
      if (read_file(f.path).find("\"after\"") != std::string::npos) holders.push_back(f.path);
    ASSERT_EQ(holders.size(), 1u) << c.what;
    if (c.lands == Lands::InNewerFile) {
      EXPECT_EQ(holders[0], log_dir() / newer);
    } else if (c.lands == Lands::ElsewhereThanBefore) {
      EXPECT_NE(holders[0], current);
    }
  }
}

TEST_F(Writer, changes_made_by_others_are_seen_within_the_check_policy) {
  struct Case {
    const char* what;
    FolderCheckPolicy policy;
    int within_records;
  };
  // The time rule alone: with an interval of nothing, the time since the last look has always
  // passed it, so the very next record looks, long before the record count would.
  const Case cases[] = {
      {"every 4 records", {4, std::chrono::hours(1)}, 4},
      {"after the interval", {1000000, std::chrono::milliseconds(0)}, 1},
  };
  const std::string newer = "UTC-2300_2099-01-01-00-00Z.log";  // sorts after every "+" key
  for (const auto& c : cases) {
    check_folder_at_every_record();
    fs::remove_all(log_dir());
    ASSERT_TRUE(write_log(record("first")));
    ASSERT_TRUE(write_log(record("second")));
    set_folder_check_policy(c.policy);
    write_file(log_dir() / newer, "");
    int landed_at = 0;
    for (int i = 1; i <= c.within_records && landed_at == 0; ++i) {
      ASSERT_TRUE(write_log(record("after")));
      if (!read_file(log_dir() / newer).empty()) landed_at = i;
    }
    EXPECT_NE(landed_at, 0) << c.what;
  }
}

TEST_F(Writer, a_record_the_disk_cannot_take_whole_leaves_no_part_behind) {
  struct Case {
    const char* what;
    WriteCall write;
  };
  const Case cases[] = {
      {"full at once",
       [](int, const void*, std::size_t) -> ssize_t {
         errno = ENOSPC;
         return -1;
       }},
      {"full part way",
       [](int fd, const void* data, std::size_t size) -> ssize_t {
         if (size > 1) return ::write(fd, data, size / 2);
         errno = ENOSPC;
         return -1;
       }},
      {"nothing taken, no error", [](int, const void*, std::size_t) -> ssize_t { return 0; }},
  };
  check_folder_at_every_record();  // the folder is removed between cases
  for (const auto& c : cases) {
    fs::remove_all(log_dir());
    ASSERT_TRUE(write_log(record("before")));
    ASSERT_EQ(log_names().size(), 1u);
    const fs::path file = log_dir() / log_names().back();
    const std::string content = read_file(file);
    set_log_write_call(c.write);
    LogInput big = record("lost");
    big.message = std::string(1500, 'x');
    EXPECT_FALSE(write_log(std::move(big))) << c.what;
    set_log_write_call(nullptr);
    EXPECT_EQ(read_file(file), content) << c.what;
    ASSERT_TRUE(write_log(record("after")));
    auto records = all_records();
    ASSERT_EQ(records.size(), 2u) << c.what;
    EXPECT_EQ(records[1]["event"], "after");
  }
}

// A real full disk: a small tmpfs mounted over the log folder (needs the right to mount).
TEST_F(Writer, a_full_disk_keeps_every_line_whole_and_the_next_record_on_its_own_line) {
  fs::create_directories(log_dir());
  if (::mount("tmpfs", log_dir().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{log_dir()};
  int written = 0;
  core::Error error;
  for (int i = 0; i < 1000 && error.message.empty(); ++i) {
    LogInput in = record("fill");
    in.message = std::string(700 + i % 13, 'f');
    if (auto r = write_log(std::move(in)); r)
      ++written;
    else
      error = r.error();
  }
  EXPECT_EQ(error, core::Error(core::ErrorCode::io, "No space left on device"));
  EXPECT_EQ(all_records().size(), static_cast<std::size_t>(written));  // every line parses
  ASSERT_EQ(::mount(nullptr, log_dir().c_str(), nullptr, MS_REMOUNT, "size=1m"), 0);
  ASSERT_TRUE(write_log(record("after")));
  auto records = all_records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(written) + 1);
  EXPECT_EQ(records.back()["event"], "after");
}

TEST(Retention, a_file_that_cannot_be_deleted_is_replaced_by_the_next_oldest) {
  std::vector<detail::LogDirEntry> candidates;
  for (int i = 0; i < 6; ++i)
    candidates.push_back({ParsedLogFile{"/l/" + std::to_string(i), std::to_string(i), 0}, {100 - i * 10, 0}});
  std::vector<std::string> attempts, deleted;
  apply_retention(candidates, "/l/5", 3, [&](const fs::path& p) {
    attempts.push_back(p.string());
    if (p == "/l/4") return false;
    deleted.push_back(p.string());
    return true;
  });
  // Oldest first is 5 (the target, skipped), then 4 (fails), 3, 2, 1.
  EXPECT_EQ(attempts, (std::vector<std::string>{"/l/4", "/l/3", "/l/2", "/l/1"}));
  EXPECT_EQ(deleted, (std::vector<std::string>{"/l/3", "/l/2", "/l/1"}));
}

TEST_F(Writer, failures_name_the_cause_and_leave_earlier_lines_alone) {
  ASSERT_TRUE(write_log(record("before")));
  const std::string before = read_file(log_dir() / log_names()[0]);
  {
    ScopedEnv home("HOME", nullptr);
    auto r = write_log(record("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to resolve log directory");
  }
  {
    write_file(home_ / "plain", "");
    ScopedEnv home("HOME", (home_ / "plain").c_str());
    auto r = write_log(record("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory");
  }
  {
    json deep = json::array();
    for (int i = 0; i < 5000; ++i) deep = json::array({std::move(deep)});
    LogInput in = record("deep");
    in.data = std::move(deep);
    auto r = write_log(std::move(in));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "log data nesting is deeper than 128 levels");
  }
  EXPECT_EQ(read_file(log_dir() / log_names()[0]), before);
}

TEST_F(Writer, a_logs_entry_that_is_a_file_fails_the_write) {
  write_file(log_dir(), "not a folder");
  auto r = write_log(record("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists");
  EXPECT_EQ(read_file(log_dir()), "not a folder");
}

TEST_F(Writer, native_errors_and_debug_mode_echo_the_message_on_stderr) {
  struct Case {
    int level;
    const char* debug;
    bool echoed;
  };
  const Case cases[] = {
      {kError, nullptr, true}, {kInfo, nullptr, false}, {kWarn, nullptr, false}, {kInfo, "1", true},
      {kWarn, "TRUE", true},   {kInfo, "True", true},   {kInfo, " true", false}, {kInfo, "yes", false},
  };
  for (const auto& c : cases) {
    ScopedEnv debug("HALVON_DEBUG", c.debug);
    ::testing::internal::CaptureStderr();
    log_with_level(c.level, "desktop-app", "test.event", "the message");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.echoed ? "the message\n" : "") << c.level << " " << (c.debug ? c.debug : "-");
  }
  auto records = all_records();
  ASSERT_EQ(records.size(), std::size(cases));
  EXPECT_EQ(records[0], json::parse(R"({"component":"desktop-app","event":"test.event","level":"error",
      "message":"the message","source":"halvon-desktop","ts":)" +
                                    records[0]["ts"].dump() + "}"));
  EXPECT_EQ(records[1]["level"], "info");
  EXPECT_EQ(records[2]["level"], "warn");
}

TEST_F(Writer, many_threads_never_split_or_interleave_lines_across_rotation) {
  constexpr int kThreads = 16;
  constexpr int kPerThread = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        LogInput in;
        in.source = "thread";
        in.event = "load";
        in.data = json{{"t", t}, {"i", i}, {"pad", std::string(600 + (i * 37 % 400), 'a' + t)}};
        ASSERT_TRUE(write_log(std::move(in)));
      }
    });
  for (auto& th : threads) th.join();

  EXPECT_GE(log_names().size(), 2u);  // about 6.5 MB: at least one rotation happened
  std::set<std::pair<int, int>> seen;
  for (const auto& r : all_records()) {
    const auto& d = r.at("data");
    EXPECT_EQ(d.at("pad").get<std::string>().find_first_not_of(static_cast<char>('a' + d.at("t").get<int>())),
              std::string::npos);
    EXPECT_TRUE(seen.emplace(d.at("t").get<int>(), d.at("i").get<int>()).second);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
  auto files = collect_parsed_log_files(log_dir());
  for (const auto& f : *files) EXPECT_LE(fs::file_size(f.path), kRotationBytes);
}

}  // namespace
}  // namespace logging
