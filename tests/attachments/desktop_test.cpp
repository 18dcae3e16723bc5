// Pickers, open-with and clipboard files, against fake tools and a private desktop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "attachments/clipboard.hpp"
#include "attachments/convert.hpp"
#include "attachments/open_with.hpp"
#include "attachments/pickers.hpp"
#include "attachments/sources.hpp"
#include "core/private_temp.hpp"
#include "core/process.hpp"
#include "support/scoped_env.hpp"
#include "support/wait_until.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
using halvon_test::ScopedEnv;
using nlohmann::json;

// Gives each test a folder named after the process id, with bin for fake tools and home as HOME,
// so code that looks up HOME does not reach the user's real one. Tests put scripts into bin, run
// the code under test and read back what the scripts recorded.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("att-desk-" + std::to_string(::getpid()));
    // An earlier run with the same process id may have crashed and left files here; they would mix
    // with this run's.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home");
    home_.emplace("HOME", (dir_ / "home").c_str());
  }
  void TearDown() override {
    // The helper folder outlives the fixture, so without this a later test would look for the
    // picker in a deleted folder.
    set_picker_helper_dir_for_tests(std::nullopt);
    home_.reset();
    fs::remove_all(dir_);
  }
  void script(const std::string& name, const std::string& body) {
    auto p = dir_ / "bin" / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run. A second call with the same name replaces the body.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string read(const std::string& name) {
    // A missing file reads as an empty string, so a script that did not run shows up as a failed
    // comparison.
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  // Optional, because the override starts in SetUp and has to end in TearDown, before the folder
  // it points to is deleted.
  std::optional<ScopedEnv> home_;
};

TEST_F(Desktop, picker_helper_argv_and_output) {
  set_picker_helper_dir_for_tests(dir_ / "bin");
  script("native-picker",
         "printf '%s\\n' \"$@\" > " + (dir_ / "argv").string() + "\nprintf '/a/x.pdf\\n\\n  /b/y.txt \\n'\n");
  // For files the output is split into lines, each trimmed, with blank ones dropped. The helper
  // gets the language trimmed and the flag as 1 or 0.
  EXPECT_EQ(*pick_native_files("  zh ", true), json({"/a/x.pdf", "/b/y.txt"}));
  EXPECT_EQ(read("argv"), "files\nzh\n1\n");
  // For a directory the same output counts as one path: just its ends are trimmed, so the inner
  // newlines and spaces stay.
  EXPECT_EQ(*pick_native_directory("en"), "/a/x.pdf\n\n  /b/y.txt");
  EXPECT_EQ(read("argv"), "directory\nen\n0\n");
  script("native-picker", "exit 0\n");
  // Success without output means nothing was chosen, which is a JSON null rather than an error or
  // an empty array.
  EXPECT_EQ(*pick_native_files("en", false), nullptr);
}

// Takes the fallback through three outcomes: the user cancels, the script fails, the tool cannot
// be started. The helper exits with 1 throughout, so each call goes on to osascript.
TEST_F(Desktop, failed_helper_falls_back_to_the_applescript_dialog) {
  set_picker_helper_dir_for_tests(dir_ / "bin");
  script("native-picker", "echo broken >&2; exit 1\n");
  // The fake folder comes first, so its osascript is found before a real one.
  ScopedEnv path("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str());
  script("osascript", "printf '%s|' \"$LANG\" \"$@\" > " + (dir_ / "osa").string() +
                          "\necho 'execution error: User canceled. (-128)' >&2; exit 1\n");
  // The -128 on stderr marks a cancel, so the result is null although the exit code is 1. The
  // language is trimmed and matched in either case: " ZH " becomes zh_CN.UTF-8.
  EXPECT_EQ(*pick_native_files(" ZH ", false), nullptr);
  EXPECT_EQ(read("osa"), "zh_CN.UTF-8|-e|set chosenItem to choose file|-e|return POSIX path of chosenItem|");
  // The same exit code without the cancel number: now the trimmed stderr text ends up in the
  // error.
  script("osascript", "echo 'boom' >&2; exit 1\n");
  EXPECT_EQ(pick_native_directory("zh_CN").error(), "macOS picker failed: boom");
  // With the fake gone the launch itself fails, which has its own message. This relies on the
  // system folders in PATH having no osascript.
  fs::remove(dir_ / "bin" / "osascript");
  EXPECT_TRUE(pick_native_files("en", true).error().message.starts_with("failed to launch macOS picker: "));
}

// The index lists Fake Viewer first, but mimeapps.list names Other Editor as the default, so
// finding it in first place shows that the default leads the list.
TEST_F(Desktop, open_with_lists_desktop_entries_then_reveal) {
  auto data = dir_ / "data";
  fs::create_directories(data / "applications");
  fs::create_directories(dir_ / "config");
  std::ofstream(data / "applications" / "halvon-fake-viewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake Viewer\nExec=true %f\nMimeType=text/plain;\n";
  std::ofstream(data / "applications" / "halvon-other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other Editor\nExec=true %f\nMimeType=text/plain;\n";
  // GIO reads the associations from the folder's index, as update-desktop-database writes it.
  std::ofstream(data / "applications" / "mimeinfo.cache")
      << "[MIME Cache]\ntext/plain=halvon-fake-viewer.desktop;halvon-other.desktop;\n";
  std::ofstream(dir_ / "config" / "mimeapps.list")
      << "[Default Applications]\ntext/plain=halvon-other.desktop\n";
  ScopedEnv xdg_data("XDG_DATA_HOME", data.c_str());
  // The system's folders stay for the MIME database; their applications may be listed too.
  ScopedEnv xdg_dirs("XDG_DATA_DIRS", "/usr/share");
  ScopedEnv xdg_config("XDG_CONFIG_HOME", (dir_ / "config").c_str());
  // This folder does not exist, so the machine's own default applications cannot change which
  // entry comes first.
  ScopedEnv xdg_config_dirs("XDG_CONFIG_DIRS", (dir_ / "none").c_str());
  auto file = dir_ / "notes.txt";
  std::ofstream(file) << "hello";
  auto options = list_open_with_options(file.string());
  ASSERT_GE(options.size(), 3u) << options.dump();
  EXPECT_EQ(options[0], core::Json({{"id", "gio:desktop:halvon-other.desktop"},
                                    {"label", "Other Editor"},
                                    {"kind", "application"},
                                    {"isDefault", true}}));
  int viewers = 0;
  // Counted rather than looked up at a fixed place, since system applications may stand in
  // between. A count of one also rules out duplicates.
  for (const auto& o : options)
    viewers += o["id"] == "gio:desktop:halvon-fake-viewer.desktop" && !o["isDefault"];
  EXPECT_EQ(viewers, 1) << options.dump();
  EXPECT_EQ(
      options.back(),
      core::Json({{"id", "reveal"}, {"label", "Open in folder"}, {"kind", "folder"}, {"isDefault", false}}));
  // An id can outlive its application, so one that no longer resolves is an error and no other
  // application is opened in its place.
  EXPECT_EQ(open_path_with(file.string(), "gio:desktop:gone.desktop").error(),
            "open-with option is no longer available");
}

// A stored name is the entry's three-digit position, counted from 1, and the cleaned name. A path
// keeps just its last part, so it cannot lead out of the folder; control characters and characters
// such as : ? < > each become an underscore; a null name or one of dots alone is replaced by
// clipboard-file and the position.
TEST_F(Desktop, pasted_files_get_one_safe_name_each_within_the_caps) {
  struct Case {
    json name;
    std::string stored;
  } cases[] = {
      {"../../etc/passwd", "001-passwd"},  {"a:b?.txt", "002-a_b_.txt"},
      {"...", "003-clipboard-file-3"},     {nullptr, "004-clipboard-file-4"},
      {"x\x01y<z>.png", "005-x_y_z_.png"},
  };
  json files = json::array();
  for (const auto& c : cases) files.push_back({{"name", c.name}, {"dataBase64", base64_encode("data")}});
  auto paths = materialize_clipboard_files(files);
  ASSERT_TRUE(paths) << paths.error();
  ASSERT_EQ(paths->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    fs::path p = (*paths)[i].get<std::string>();
    EXPECT_EQ(p.filename(), cases[i].stored);
    // Going up from the file there is one folder, then halvon-clipboard-files, then the root whose
    // mode is checked below.
    EXPECT_EQ(p.parent_path().parent_path().filename(), "halvon-clipboard-files");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(p.parent_path().parent_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the per-user root";
  }
  EXPECT_EQ(clean_clipboard_file_name(std::string(300, 'a'), 1).size(), 180u);
  // The cap counts characters, not bytes: 179 letters and one two-byte character make 180
  // characters in 181 bytes, so the last one is not cut in half.
  EXPECT_EQ(clean_clipboard_file_name(std::string(179, 'a') + "\xC3\xA9", 1).size(), 181u);
  json many = json::array();
  for (int i = 0; i < 65; ++i) many.push_back({{"dataBase64", ""}});
  EXPECT_EQ(materialize_clipboard_files(many).error(), "too many clipboard files");
  // Searching backwards from position 0 can match just at the start, so this compares the prefix;
  // the rest of the message is left open.
  EXPECT_EQ(materialize_clipboard_files(json::array({{{"dataBase64", "@@"}}}))
                .error()
                .message.rfind("decode clipboard file failed: ", 0),
            0u);
  EXPECT_EQ(*materialize_clipboard_files(json::array()), json::array());
}

// Four URIs leave one path: the first has its %20 decoded, the second names another host, the
// third is the same file again with an upper-case scheme, and the last, on localhost, does not
// exist. Both CRLF and LF end a line.
TEST_F(Desktop, clipboard_uri_list_from_another_client) {
  if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xclip"))
    GTEST_SKIP() << "needs an X display and xclip";
  auto a = dir_ / "My Doc.txt";
  std::ofstream(a) << "a";
  std::string list = "file://" + dir_.string() + "/My%20Doc.txt\r\nfile://otherhost/etc/passwd\nFILE://" +
                     a.string() + "\nfile://localhost" + dir_.string() + "/missing.txt\n";
  std::ofstream(dir_ / "list") << list;
  core::LaunchOptions opts;
  // With -loops 2 xclip answers two requests for the selection and then quits by itself.
  opts.argv = {"xclip",
               "-selection",
               "clipboard",
               "-t",
               "text/uri-list",
               "-loops",
               "2",
               "-i",
               (dir_ / "list").string()};
  opts.out = core::Stdio::Null;
  auto child = core::launch(opts);
  ASSERT_TRUE(child);
  // xclip owns the clipboard some time after it starts; until then the clipboard holds no files.
  std::vector<std::string> paths;
  halvon_test::wait_until([&] {
    paths = read_clipboard_file_paths();
    return !paths.empty();
  });
  child->signal(SIGTERM);
  EXPECT_EQ(paths, std::vector<std::string>{a.string()});
}

// A folder at the old fixed name, made first by someone else (here: open to everyone), does not
// stop pasted files or conversions: the work root is a private folder no one can take first.
TEST(WorkRoot, is_private_and_cannot_be_taken_first) {
  // The temporary directory stands in for /tmp: shared by everyone.
  halvon_test::TempDir temp;
  // The sticky bit lets everyone create entries here but not remove those of others.
  fs::permissions(temp.path(), fs::perms::all | fs::perms::sticky_bit);
  halvon_test::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  halvon_test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  auto squatted = temp.path() / ("halvon-" + std::to_string(::geteuid()));
  fs::create_directories(squatted);
  fs::permissions(squatted, fs::perms::all);
  auto root = core::private_temp_root();
  ASSERT_TRUE(root) << root.error();
  EXPECT_NE(*root, squatted);
  EXPECT_EQ(root->parent_path(), temp.path());
  struct stat st {};
  // lstat does not follow links, so a link at this path would be judged by its own mode, not by
  // that of its target.
  ASSERT_EQ(::lstat(root->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  auto pasted =
      materialize_clipboard_files(json::array({{{"name", "a.txt"}, {"dataBase64", base64_encode("x")}}}));
  ASSERT_TRUE(pasted) << pasted.error();
  // The slash matters: without it a sibling folder whose name begins with the root's would match
  // too.
  EXPECT_TRUE((*pasted)[0].get<std::string>().starts_with(root->string() + "/"));

  // A private runtime folder is used as it is; one open to others is not.
  halvon_test::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  halvon_test::ScopedEnv with_runtime("XDG_RUNTIME_DIR", runtime.path().c_str());
  EXPECT_EQ(*core::private_temp_root(), runtime.path());
  fs::permissions(runtime.path(), fs::perms::all);
  // The fallback gives the same root as the first call, not a new folder each time.
  EXPECT_EQ(*core::private_temp_root(), *root);
}

}  // namespace
}  // namespace attachments
