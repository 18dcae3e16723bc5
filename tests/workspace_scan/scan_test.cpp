/*
 * Runs the folder scan over real files in a throwaway home and checks which folders it proposes,
 * how it scores them and where it stops. Tree builds the home and backdates files, and scan()
 * hands its folders to scan_workspace_folders with a time check that never fires unless a test
 * supplies one. The command tests go through a Dispatcher instead, with HOME pointed at the same
 * tree so that the folder lookup lands inside it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/dispatcher.hpp"
#include "workspace_scan/workspace_scan.hpp"

namespace workspace_scan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t kDayMs = 86400000;

// Uses the system clock because file modification times are wall-clock times; a steady clock has
// no fixed relation to them.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A throwaway home with its three usual folders. It must be built inside a running test, since the
// path takes the current test's name; the process id keeps parallel runs apart.
struct Tree {
  fs::path home =
      fs::temp_directory_path() / ("halvon-scan-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  UserFolders folders;

  Tree() {
    // Clears what an aborted run with the same process id may have left, which would otherwise add
    // to the counts.
    fs::remove_all(home);
    folders.home = home;
    folders.desktop = home / "Desktop";
    folders.documents = home / "Documents";
    folders.downloads = home / "Downloads";
    for (auto& f : {*folders.desktop, *folders.documents, *folders.downloads}) fs::create_directories(f);
  }
  ~Tree() { fs::remove_all(home); }

  // Creates a file whose modification time lies `age_ms` in the past.
  void file(const fs::path& p, int64_t age_ms = 0) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    int64_t t = now_ms() - age_ms;
    // Splits milliseconds into seconds and nanoseconds, so 1500 ms becomes 1 s and 500000000 ns.
    // The two entries are the access time and the modification time.
    struct timespec times[2] = {{t / 1000, (t % 1000) * 1000000}, {t / 1000, (t % 1000) * 1000000}};
    // ASSERT_EQ needs a function returning void, and on failure it leaves only file(), not the
    // calling test.
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
};

const auto kNever = [] { return false; };

std::vector<FolderResult> scan(const Tree& t, ScanInput in,
                               const std::function<bool()>& out_of_time = kNever) {
  return scan_workspace_folders(in, t.folders, out_of_time);
}

// The pointer leads into `rs` and is valid only while that vector lives unchanged. Null means the
// folder was not proposed, so tests assert on it before reading fields.
const FolderResult* find(const std::vector<FolderResult>& rs, std::string_view name) {
  for (const auto& r : rs)
    if (r.name == name) return &r;
  return nullptr;
}

TEST(WorkspaceScan, scores_a_folder_by_its_matched_files_and_their_age) {
  Tree t;
  auto a = *t.folders.documents / "Reports";
  t.file(a / "q1.docx");
  t.file(a / "q2.DOCX", 2 * kDayMs);
  t.file(a / "notes.xlsx", 20 * kDayMs);
  t.file(a / "old.pdf", 40 * kDayMs);
  t.file(a / "ancient.pdf", 200 * kDayMs);
  t.file(a / "skip.txt");
  t.file(a / "nested" / "deep.docx");                  // subfolders are not entered
  fs::create_symlink(a / "q1.docx", a / "link.docx");  // links are not counted

  // The three inputs are the primary extensions, the secondary extensions and whether cloud
  // storage is scanned.
  auto rs = scan(t, {{".docx", ".xlsx"}, {".pdf"}, false});
  ASSERT_EQ(rs.size(), 1u);
  const auto& r = rs[0];
  EXPECT_EQ(r.path, a.string());
  EXPECT_EQ(r.name, "Reports");
  EXPECT_EQ(r.primary_count, 3u);
  EXPECT_EQ(r.secondary_count, 2u);
  // The age bands don't overlap: the files of 0 and 2 days count here, the one of 20 days only
  // under 30, the one of 40 days only under 90, and the one of 200 days in none.
  EXPECT_EQ(r.recent_7d, 2u);
  EXPECT_EQ(r.recent_30d, 1u);
  EXPECT_EQ(r.recent_90d, 1u);
  // q2.DOCX counts as .docx, giving two against one .xlsx. The two .pdf files are just as many but
  // secondary, and don't win.
  EXPECT_EQ(r.dominant_type, ".docx");
  // Two points per primary file, one per secondary, plus the age bonuses: 6 + 2 + 6 + 1.5 + 0.3 =
  // 15.8.
  EXPECT_DOUBLE_EQ(r.score, 2.0 * 3 + 2 + 3.0 * 2 + 1.5 * 1 + 0.3 * 1);
  ASSERT_TRUE(r.most_recent_mtime_ms);
  // The clock is read again here, later than when q1.docx was stamped, hence the tolerance of a
  // minute.
  EXPECT_NEAR(static_cast<double>(*r.most_recent_mtime_ms), static_cast<double>(now_ms()), 60000);

  json j = to_json(r);
  EXPECT_EQ(j.size(), 10u);
  EXPECT_TRUE(j["most_recent_mtime_ms"].is_number_integer());
}

TEST(WorkspaceScan, keeps_out_hidden_dependency_and_build_folders_but_not_other_spellings) {
  Tree t;
  // The first nine names are kept out by exact spelling; only the capitalised Node_modules remains
  // a candidate.
  for (const char* name : {"node_modules", "Library", ".git", ".cache", "build", "dist", "target", "venv",
                           "__pycache__", "Node_modules"})
    t.file(*t.folders.desktop / name / "a.md");
  t.file(*t.folders.desktop / "loose.md");  // a file among the roots' entries is no candidate
  t.file(t.home / "elsewhere" / "b.md");
  // A linked folder is followed, unlike a linked file, and is reported under the link's path. Its
  // target lies outside the three roots, so it can't turn up by itself.
  fs::create_directory_symlink(t.home / "elsewhere", *t.folders.downloads / "linked");

  auto rs = scan(t, {{".md"}, {}, false});
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_TRUE(find(rs, "Node_modules"));
  const FolderResult* linked = find(rs, "linked");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->path, (*t.folders.downloads / "linked").string());
}

TEST(WorkspaceScan, matches_dotted_lower_case_extensions_exactly_and_primary_wins) {
  Tree t;
  t.file(*t.folders.documents / "upper" / "Report.PDF");
  t.file(*t.folders.documents / "both" / "x.csv");
  t.file(*t.folders.documents / "secondary_recent" / "y.txt", 10 * kDayMs);  // 1 + 1.5 = 2.5
  t.file(*t.folders.documents / "secondary_month" / "y.txt", 40 * kDayMs);   // 1 + 0.3 = 1.3
  t.file(*t.folders.documents / "secondary_old" / "y.txt", 100 * kDayMs);    // 1.0
  t.file(*t.folders.documents / "no_ext" / ".pdf");                          // only a leading dot

  auto rs = scan(t, {{".pdf", ".csv"}, {".csv", ".txt"}, false});
  ASSERT_TRUE(find(rs, "upper"));
  EXPECT_EQ(find(rs, "upper")->primary_count, 1u);
  // .csv stands in both lists, yet the file is counted once, as primary.
  ASSERT_TRUE(find(rs, "both"));
  EXPECT_EQ(find(rs, "both")->primary_count, 1u);
  EXPECT_EQ(find(rs, "both")->secondary_count, 0u);
  ASSERT_TRUE(find(rs, "secondary_recent"));
  EXPECT_EQ(find(rs, "secondary_recent")->dominant_type, "mixed");
  EXPECT_DOUBLE_EQ(find(rs, "secondary_recent")->score, 2.5);
  // The folder with 2.5 points is answered and those with 1.3 and 1.0 are not, so the cut-off lies
  // between 1.3 and 2.5.
  EXPECT_FALSE(find(rs, "secondary_month"));
  EXPECT_FALSE(find(rs, "secondary_old"));
  EXPECT_FALSE(find(rs, "no_ext"));

  // The requested extensions are not normalised: "pdf" lacks the dot, and ".PDF" can't equal a
  // file extension that was lowered before comparing.
  EXPECT_TRUE(scan(t, {{"pdf", ".PDF"}, {}, false}).empty());
  EXPECT_TRUE(scan(t, {{}, {}, false}).empty());
}

TEST(WorkspaceScan, answers_at_most_thirty_folders_best_first) {
  Tree t;
  // 40 folders; those with more files score higher.
  for (int i = 0; i < 40; ++i)
    for (int k = 0; k <= i % 4; ++k)
      t.file(*t.folders.documents / ("f" + std::to_string(i)) / (std::to_string(k) + ".md"), 100 * kDayMs);
  // i % 4 + 1 files give ten folders each of 1, 2, 3 and 4 files. At 100 days there is no age
  // bonus, so they score 2, 4, 6 and 8, and the limit of thirty falls exactly between 4 and 2.
  auto rs = scan(t, {{".md"}, {}, false});
  ASSERT_EQ(rs.size(), 30u);
  for (std::size_t i = 1; i < rs.size(); ++i) EXPECT_GE(rs[i - 1].score, rs[i].score);
  EXPECT_DOUBLE_EQ(rs.front().score, 8.0);
  EXPECT_DOUBLE_EQ(rs.back().score, 4.0);  // the ten folders of score 2 are cut
}

TEST(WorkspaceScan, a_folder_of_more_than_ten_thousand_entries_is_never_proposed) {
  Tree t;
  auto make = [&](const fs::path& dir, int n) {
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) std::ofstream(dir / (std::to_string(i) + ".log")) << "";
  };
  // The limit counts entries and is inclusive. One entry more drops the whole folder instead of
  // counting its first 10000 files.
  make(*t.folders.documents / "exactly", 10000);
  make(*t.folders.documents / "over", 10001);
  auto rs = scan(t, {{".log"}, {}, false});
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].name, "exactly");
  EXPECT_EQ(rs[0].primary_count, 10000u);
}

TEST(WorkspaceScan, running_out_of_time_still_answers_with_what_was_counted) {
  Tree t;
  for (int i = 0; i < 5; ++i)
    t.file(*t.folders.desktop / "first" / (std::to_string(i) + ".md"), 100 * kDayMs);
  t.file(*t.folders.documents / "later" / "x.md");
  // Time runs out after the root check, the candidate check and three entries of "first".
  int calls = 0;
  // Calls 1 to 5 answer false and the sixth true, so the fourth entry is not counted and "later"
  // is not reached. The partly counted folder is still answered, with three of its five files.
  auto rs = scan(t, {{".md"}, {}, false}, [&] { return ++calls > 5; });
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].name, "first");
  EXPECT_EQ(rs[0].primary_count, 3u);
  // With no time at all the answer is an empty list, not an error.
  EXPECT_TRUE(scan(t, {{".md"}, {}, false}, [] { return true; }).empty());
}

TEST(WorkspaceScan, cloud_storage_folders_are_roots_only_on_request) {
  Tree t;
  t.file(t.home / "Library" / "CloudStorage" / "Drive" / "Shared" / "a.md");
  EXPECT_TRUE(scan(t, {{".md"}, {}, false}).empty());
  // Drive acts as the root here, so its subfolder Shared is the candidate. Library is kept out as
  // a candidate by name, but that doesn't block the way to cloud storage.
  auto rs = scan(t, {{".md"}, {}, true});
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].name, "Shared");
}

struct HomeEnv {
  // Member initialisers run before the constructor body, so the old value is copied before setenv
  // replaces it.
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  explicit HomeEnv(const fs::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~HomeEnv() { ::setenv("HOME", saved.c_str(), 1); }
};

// Starts from a failure, so a command that never answers shows up as an error. The callback writes
// to a local by reference and therefore must run before invoke returns.
core::Result call(core::Dispatcher& d, std::string_view name, json args) {
  core::Result out = core::fail(core::ErrorCode::timeout, "<no answer>");
  d.invoke(name, std::move(args), [&](core::Result r) { out = std::move(r); });  // synchronous
  return out;
}

TEST(WorkspaceScanCommands, decode_the_input_and_create_the_workspace_folder_once) {
  Tree t;
  HomeEnv env(t.home);
  fs::create_directories(t.home / ".config");
  std::ofstream(t.home / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                          "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  t.file(t.home / "Documents" / "p" / "a.md");
  t.file(t.home / "Desktop" / "p" / "a.md");  // the Desktop is named elsewhere: not a root
  core::Dispatcher d;
  register_commands(d);

  auto rs = call(d, "scan_workspace_folders",
                 {{"input", {{"primary_exts", {".md"}}, {"secondary_exts", json::array()}}}});
  ASSERT_TRUE(rs) << rs.error();
  ASSERT_EQ(rs->size(), 1u);
  EXPECT_EQ((*rs)[0]["path"], (t.home / "Documents" / "p").string());

  // The texts are compared whole: they name the argument, the command and the offending field. The
  // scan above left out `scan_cloud` and succeeded, so that field is optional, but a wrong type is
  // still refused.
  EXPECT_EQ(call(d, "scan_workspace_folders", {{"input", {{"primary_exts", {".md"}}}}}).error(),
            "invalid argument `input` of command `scan_workspace_folders`: field `secondary_exts`: missing");
  EXPECT_EQ(
      call(d, "scan_workspace_folders",
           {{"input",
             {{"primary_exts", json::array()}, {"secondary_exts", json::array()}, {"scan_cloud", "yes"}}}})
          .error(),
      "invalid argument `input` of command `scan_workspace_folders`: field `scan_cloud`: expected a boolean, "
      "got a string");
  EXPECT_EQ(call(d, "scan_workspace_folders", json::object()).error(),
            "invalid argument `input` of command `scan_workspace_folders`: missing");

  // Schreibtisch doesn't exist yet, so the command has to create the missing parent as well.
  auto made = call(d, "create_workspace_folder", json::object());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (t.home / "Schreibtisch" / "Halvon Workspace").string());
  EXPECT_TRUE(fs::is_directory(made->get<std::string>()));
  // A folder that already exists counts as success and gives the same path, so the command can be
  // repeated.
  EXPECT_EQ(*call(d, "create_workspace_folder", json::object()), *made);

  // A file where the folder should be is a clear error.
  fs::remove_all(t.home / "Schreibtisch");
  std::ofstream(t.home / "Schreibtisch") << "";
  EXPECT_TRUE(call(d, "create_workspace_folder", json::object())
                  .error()
                  .message.starts_with("failed to create folder: "));
}

// A desktop without xdg-user-dirs has no user-dirs.dirs: the usual folders are still scanned.
TEST(WorkspaceScanCommands, without_user_dirs_the_usual_folders_in_the_home_are_scanned) {
  Tree t;
  HomeEnv env(t.home);
  UserFolders found = lookup_user_folders();
  EXPECT_EQ(found.desktop, t.home / "Desktop");
  EXPECT_EQ(found.documents, t.home / "Documents");
  EXPECT_EQ(found.downloads, t.home / "Downloads");
  t.file(t.home / "Documents" / "reports" / "q1.pdf");
  t.file(t.home / "Downloads" / "sheets" / "a.xlsx");
  core::Dispatcher d;
  register_commands(d);
  auto rs = call(d, "scan_workspace_folders",
                 {{"input", {{"primary_exts", {".pdf", ".xlsx"}}, {"secondary_exts", json::array()}}}});
  ASSERT_TRUE(rs) << rs.error();
  // One folder comes from Documents and one from Downloads, which shows that the fallback paths
  // really serve as roots.
  ASSERT_EQ(rs->size(), 2u);
}

TEST(WorkspaceScanCommands, without_a_home_there_is_no_desktop) {
  // An empty UserFolders has no desktop path, and the answer is an error instead of a folder made
  // somewhere else.
  EXPECT_EQ(create_workspace_folder(UserFolders{}).error(), "Desktop folder not found");
}

}  // namespace
}  // namespace workspace_scan
