// Unit tests of the engine host's pure parts: texts of the API-key test, runtime search, line
// reading, engine log records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/process.hpp"
#include "sidecar/api_test.hpp"
#include "sidecar/child_process.hpp"
#include "sidecar/runtime_location.hpp"
#include "sidecar/stream_tasks.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A fresh directory for one test, removed with all it holds when the test's scope ends, also after
// a failed ASSERT.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the unique name over the six X's, so the template must be a writable array.
    char tmpl[] = "/tmp/halvon-sidecar-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  // Makes a one-byte file, with any parent folders it needs, and returns its full path. By default
  // it has no execute bit.
  fs::path touch(const fs::path& rel,
                 fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel) << "x";
    // This replaces the whole mode after creation, so the umask has no say and tests can count on
    // the exact bits.
    fs::permissions(path / rel, perms);
    return path / rel;
  }
};

}  // namespace

TEST(ApiTestTexts, keyword_classes_come_before_status_codes) {
  struct Case {
    std::string internal;
    bool chinese;
    std::string expected;
  };
  // The first case holds both 429 and a quota keyword and must get the quota text; the second has
  // 429 alone and gets the rate limit text. 418 has no text of its own, so the general one names
  // it, while 201 is no error code and is left out of the message.
  std::vector<Case> cases = {
      {"API error 429: {\"error\":{\"code\":\"insufficient_quota\"}}", false,
       "Insufficient quota/balance. Please top up your account or wait for quota reset."},
      {"API error 429: Too many", false, "Rate limited (429). Please wait a moment and try again."},
      {"API error 500: 余额不足", true, "模型额度已用完或余额不足。请充值，或等待额度恢复。"},
      {"API request failed: SSL certificate problem: self-signed certificate", false,
       "TLS certificate verification failed. Please check certificate configuration or proxy settings."},
      {"API request failed: Could not resolve host: nowhere", false,
       "API server not found. Please check your Base URL in Settings."},
      {"API request failed: Operation timed out after 15000 milliseconds", false,
       "Request timed out. Please try again."},
      {"API error 418: I'm a teapot", false, "Server error (418). Please try again."},
      {"API error 418: I'm a teapot", true, "服务器错误 (418)。请重试。"},
      {"API error 201: created", false, "An error occurred. Please try again."},
      {"API error 503: busy", false, "Service overloaded (503). Please try again later."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sidecar::sanitize_api_test_error(c.internal, c.chinese), c.expected) << c.internal;
}

TEST(ApiTestTexts, status_code_prefers_the_token_after_a_marker) {
  // 404 stands first, but 502 follows the marker and wins.
  EXPECT_EQ(sidecar::extract_http_status_code("id 404 then Status code: 502"), "502");
  EXPECT_EQ(sidecar::extract_http_status_code("HTTP/1.1 503 Service"), "503");
  // 4044 has a digit too many and 401x runs on into a letter, so the search goes on to 499.
  EXPECT_EQ(sidecar::extract_http_status_code("code 4044 and 401x and 499"), "499");
  EXPECT_EQ(sidecar::extract_http_status_code("nothing here 200 302"), std::nullopt);
}

TEST(ApiTestTexts, clip_counts_characters_not_bytes) {
  EXPECT_EQ(sidecar::clip_for_log("abc", 3), "abc");
  EXPECT_EQ(sidecar::clip_for_log("abcd", 3), "abc...");
  // Each of these characters takes three bytes in UTF-8: a limit of 2 keeps six bytes, and the
  // dots come on top of the limit.
  EXPECT_EQ(sidecar::clip_for_log("你好世界", 2), "你好...");
}

TEST(RuntimeLocation, tree_walk_finds_files_four_levels_down_and_no_deeper) {
  TempDir t;
  t.touch("a/b/c/d/Python3");
  // The name is matched without regard to case, and the path comes back as spelled on disk.
  EXPECT_EQ(sidecar::find_file_in_tree(t.path / "a", {"python3"}), t.path / "a/b/c/d/Python3");
  // Seen from one folder higher the same file is five levels down, so it is out of reach.
  EXPECT_EQ(sidecar::find_file_in_tree(t.path, {"python3"}), std::nullopt);
  EXPECT_EQ(sidecar::find_file_in_tree(t.path / "missing", {"python3"}), std::nullopt);
}

TEST(RuntimeLocation, engine_script_candidates_and_fallback) {
  TempDir t;
  sidecar::BasePlaces places;
  places.executable_dir = t.path / "bin";
  places.bundle_resources = t.path / "Resources";
  places.resource_dir = t.path / "res";
  // No script exists yet: the answer is a path to a missing file, so getting one does not prove
  // that the script is there.
  EXPECT_EQ(sidecar::resolve_engine_script(places), t.path / "bin/_up_/sidecar/halvon-engine.js");
  // Files are added from the lower priority to the higher and none is removed, so each new answer
  // shows that the later file outranks the earlier one.
  t.touch("res/_up_/sidecar/halvon-engine.js");
  EXPECT_EQ(sidecar::resolve_engine_script(places), t.path / "res/_up_/sidecar/halvon-engine.js");
  t.touch("Resources/sidecar/halvon-engine.js");
  EXPECT_EQ(sidecar::resolve_engine_script(places), t.path / "Resources/sidecar/halvon-engine.js");
  // The working directory is searched only when a development build puts it in the places.
  sidecar::BasePlaces bare;
  bare.resource_dir = t.path / "none";
  EXPECT_EQ(sidecar::resolve_engine_script(bare), fs::path("sidecar/halvon-engine.js"));
}

TEST(RuntimeLocation, node_in_the_engine_folder_gets_execute_bits_only_when_it_has_none) {
  TempDir t;
  auto script = t.touch("sidecar/halvon-engine.js");
  auto node = t.touch("sidecar/node", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Listing the candidates also changes the file: a node with no execute bit gets 0755 added to
  // its mode, here 0640 | 0755 = 0755.
  auto list = sidecar::node_candidates(script, sidecar::BasePlaces{});
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0], node.string());
  // This one is listed though no such file exists, so a candidate still has to be tried.
  EXPECT_EQ(list[1], (t.path / "sidecar/node.exe").string());
  EXPECT_EQ(fs::status(node).permissions() & fs::perms::mask, static_cast<fs::perms>(0755 | 0640));
  // 0700 already has an execute bit, so a second call must not open the file to group and others.
  fs::permissions(node, static_cast<fs::perms>(0700), fs::perm_options::replace);
  (void)sidecar::node_candidates(script, sidecar::BasePlaces{});
  EXPECT_EQ(fs::status(node).permissions() & fs::perms::mask, static_cast<fs::perms>(0700));
}

TEST(RuntimeLocation, pyodide_needs_its_module_file) {
  TempDir t;
  sidecar::BasePlaces places;
  places.executable_dir = t.path;
  places.resource_dir = t.path;
  fs::create_directories(t.path / "pyodide-runtime");
  // The folder alone is not enough; once the module file is found, the answer is still its folder,
  // not the file.
  EXPECT_EQ(sidecar::find_pyodide_runtime(places), std::nullopt);
  t.touch("_up_/pyodide-runtime/pyodide.mjs");
  EXPECT_EQ(sidecar::find_pyodide_runtime(places), t.path / "_up_/pyodide-runtime");
}

TEST(LineReader, splits_lines_strips_cr_keeps_the_last_unfinished_line_and_stops_at_bad_utf8) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // About 20 kB fits in a Linux pipe's default buffer, so one write before any read does not
  // block. Closing the write end afterwards is what lets the reader see the end.
  std::string input = "one\r\n\ntwo" + std::string(20000, 'x') + "\nlast";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  sidecar::LineReader reader(fds[0]);
  std::string line;
  using S = sidecar::LineReader::Status;
  ASSERT_EQ(reader.next(line), S::Line);
  EXPECT_EQ(line, "one");
  ASSERT_EQ(reader.next(line), S::Line);
  // An empty line is a line of its own and must not be taken for the end.
  EXPECT_EQ(line, "");
  ASSERT_EQ(reader.next(line), S::Line);
  EXPECT_EQ(line.size(), 20003u);
  ASSERT_EQ(reader.next(line), S::Line);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(reader.next(line), S::End);
  ::close(fds[0]);

  ASSERT_EQ(::pipe(fds), 0);
  std::string bad = "ok\nbad\xff\nnever\n";
  ASSERT_EQ(::write(fds[1], bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
  ::close(fds[1]);
  sidecar::LineReader bad_reader(fds[0]);
  // The good line is still delivered although the bad bytes arrived in the same write; the error
  // comes only with the line that holds them.
  ASSERT_EQ(bad_reader.next(line), S::Line);
  EXPECT_EQ(bad_reader.next(line), S::Error);
  ::close(fds[0]);
}

TEST(LineReader, drops_an_over_long_line_once_and_reads_on_after_it) {
  using S = sidecar::LineReader::Status;
  struct Case {
    std::string input;
    std::vector<std::pair<S, std::string>> expected;
  };
  const std::string huge(100000, 'y');
  // The limit counts the text without its line ending, so 1000 characters with "\r\n" still pass
  // and 1001 do not. A dropped line is reported once, whatever its length, and the line after it
  // is read as usual.
  const Case cases[] = {
      {"a\n" + huge + "\nb\n", {{S::Line, "a"}, {S::TooLong, ""}, {S::Line, "b"}}},
      {huge + huge + "\r\n" + "c", {{S::TooLong, ""}, {S::Line, "c"}}},
      {"d\n" + huge, {{S::Line, "d"}, {S::TooLong, ""}}},  // cut off by the end: nothing more
      {std::string(1000, 'z') + "\n", {{S::Line, std::string(1000, 'z')}}},  // at the limit
      {std::string(1000, 'v') + "\r\n", {{S::Line, std::string(1000, 'v')}}},
      // Over the limit by a little, its end in the same read as its start.
      {std::string(1001, 'w') + "\nnext\n", {{S::TooLong, ""}, {S::Line, "next"}}},
      {"e\n" + std::string(1001, 'w'), {{S::Line, "e"}, {S::TooLong, ""}}},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A writer thread, since the input is bigger than the pipe holds.
    std::thread writer([&] {
      std::string_view rest = c.input;
      // A write to a pipe may take only part of the data, so the rest is offered again until
      // nothing is left.
      while (!rest.empty()) {
        ssize_t n = ::write(fds[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(fds[1]);
    });
    sidecar::LineReader reader(fds[0], nullptr, 1000);
    std::string line;
    for (const auto& [status, text] : c.expected) {
      ASSERT_EQ(reader.next(line), status);
      // For a dropped line only the status is checked; the empty text in the table is a filler.
      if (status == S::Line) {
        EXPECT_EQ(line, text);
      }
    }
    EXPECT_EQ(reader.next(line), S::End);
    // The end is reported only after the writer closed its side, so the join has nothing left to
    // wait for.
    writer.join();
    ::close(fds[0]);
  }
}

// The accepted name uses all four marks: colon, hyphen, slash and underscore.
TEST(EventNames, only_letters_digits_and_four_marks_are_accepted) {
  EXPECT_TRUE(sidecar::is_valid_event_name("sidecar:token-1/a_b"));
  EXPECT_FALSE(sidecar::is_valid_event_name("sidecar:a.b"));
  EXPECT_FALSE(sidecar::is_valid_event_name("sidecar:a b"));
}

// The engine is started through the keeper beside the program; an engine the system cannot run
// fails to start as it would without the keeper (so the next node is tried), not as an engine
// that started and ended at once.
TEST(EngineChildUnderKeeper, the_engine_runs_below_the_keeper_and_an_engine_that_cannot_run_fails_to_start) {
  auto keeper = core::containment_helper();
  ASSERT_TRUE(keeper) << "halvon-reaper is built beside the tests";
  TempDir dir;
  // The file is executable but holds a single "x", neither a binary nor a script, so the system
  // refuses it with ENOEXEC, which is error 8 on Linux.
  fs::path garbage = dir.touch("node", fs::perms::owner_all);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};

  auto refused = sidecar::EngineChild::spawn(garbage.string(), {}, env, keeper);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Exec format error (os error 8)");

  // The shell prints its parent's process id and then waits on its input, so it is still alive for
  // the checks below.
  auto engine = sidecar::EngineChild::spawn("/bin/sh", {"-c", "echo $PPID; read -r _"}, env, keeper);
  ASSERT_TRUE(engine) << engine.error().message;
  int out = engine->take_stdout();
  std::string text;
  char buf[64];
  // The line may come in pieces, so reading goes on until its newline. Waiting for the end of the
  // output instead would hang, as the shell stays alive.
  for (ssize_t n; text.find('\n') == std::string::npos && (n = ::read(out, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(out);
  // The engine's parent is the process that pid() names, so pid() is the keeper's id and not the
  // engine's own.
  EXPECT_EQ(text, std::to_string(engine->pid()) + "\n");
  std::string cmdline;
  std::ifstream("/proc/" + std::to_string(engine->pid()) + "/cmdline") >> cmdline;
  // Arguments in /proc are separated by NUL bytes. The length 9 takes in the NUL after "--keeper",
  // so only an argument that ends there matches, not a longer one that begins alike.
  EXPECT_NE(cmdline.find(std::string("--keeper\0", 9)), std::string::npos);
  // Told to end, the keeper ends the engine with its tree and ends as the engine did.
  engine->kill();
  EXPECT_EQ(engine->exit_status_snapshot(), "exitCode=null signal=9");
}
