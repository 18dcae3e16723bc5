// The dialog built-ins settle the page's call exactly once: with the user's answer, or as
// dismissed when the dialog goes away with its window before anyone answered.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "shell/builtins.hpp"

namespace shell {
namespace {

using nlohmann::json;

// Choosers read the home folder and record recent files: this program gets a home of its own,
// set before GTK starts, and removed when it ends.
// The path is kept apart from kTestHome: the exit handler runs after static strings are gone.
char kTestHomeBuffer[4096];  // no heap: the exit handler runs late, and leak checks stay clean
// This runs during static initialization, before main. Any failure returns an empty path, which
// the folder chooser test refuses at its start.
const char* const kTestHomePath = [] {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "halvon-dialog-test-XXXXXX").string();
  // A pattern of exactly 4096 characters is refused too: its terminating zero would not fit.
  if (error || pattern.size() >= sizeof kTestHomeBuffer) return "";
  // copy() writes no terminating zero; the static buffer starts out zeroed, so the byte after the
  // pattern already is one.
  pattern.copy(kTestHomeBuffer, pattern.size());
  // mkdtemp fills in the X's in place and returns the same pointer, so the path lives in the
  // static buffer and outlasts this lambda.
  const char* dir = mkdtemp(kTestHomeBuffer);
  if (!dir) return "";
  std::string home = dir;
  // HOME becomes the new folder itself; the others become paths inside it named after their
  // variable, such as <home>/XDG_DATA_HOME.
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    g_setenv(var, std::string(var) == "HOME" ? home.c_str() : (home + "/" + var).c_str(), TRUE);
  // atexit takes a plain function pointer, so the handler captures nothing and reads the path from
  // the global. The error_code overload keeps a failed removal from throwing during exit.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(kTestHomePath, ignored);
  });
  return dir;
}();
const std::string kTestHome = kTestHomePath;

// Runs whatever is already due and returns; it does not wait for events that come later.
void pump() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// The first open toplevel that `is` accepts, waiting a moment for it to appear.
GtkWidget* find_toplevel(const std::function<bool(GtkWidget*)>& is) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    pump();
    // The list is fetched anew on each pass, since pumping can open and destroy windows. The
    // caller owns the list nodes but not the widgets, so g_list_free is enough.
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = all; it && !found; it = it->next)
      if (is(GTK_WIDGET(it->data)) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
        found = GTK_WIDGET(it->data);
    g_list_free(all);
    if (found) return found;
    g_usleep(10000);
  }
  return nullptr;
}

// Looks once, without find_toplevel's wait: it is used to show that a dialog is gone, where
// waiting for one to appear would cost the full five seconds.
bool any_open(const std::function<bool(GtkWidget*)>& is) {
  pump();
  GList* all = gtk_window_list_toplevels();
  bool found = false;
  for (GList* it = all; it; it = it->next)
    found = found || (is(GTK_WIDGET(it->data)) && gtk_widget_get_visible(GTK_WIDGET(it->data)));
  g_list_free(all);
  return found;
}

// Gives each test a shown window to call built-ins on and gathers their answers in order, so the
// size of answers_ tells how many times the calls were settled.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    win_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(win_.window);
  }
  void TearDown() override {
    // destroy_window leaves a null pointer behind, so a window the test already destroyed is not
    // destroyed again.
    if (win_.window) gtk_widget_destroy(win_.window);
    pump();
  }

  void call(const std::string& name, json args) {
    call_builtin(win_, name, args, [this](core::Result r) { answers_.push_back(std::move(r)); });
  }

  void destroy_window() {
    // The exchange clears win_.window before the destroy begins, so handlers that run during it
    // find no window there.
    gtk_widget_destroy(std::exchange(win_.window, nullptr));
    pump();
  }

  WebWindow win_;
  std::vector<core::Result> answers_;
};

bool is_message_dialog(GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); }
bool is_chooser_dialog(GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }

TEST_F(DialogTest, a_message_answers_its_button_once) {
  call("plugin:dialog|message",
       {{"message", "Delete it?"}, {"okLabel", "Delete"}, {"cancelLabel", "Cancel"}});
  GtkWidget* dialog = find_toplevel(is_message_dialog);
  ASSERT_NE(dialog, nullptr);
  // Showing the dialog must not settle the call by itself.
  EXPECT_TRUE(answers_.empty());
  // Emits the response signal a click on the button would, with no pointer input needed.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  pump();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(*answers_[0], true);
  // The window goes away after the answer was given; that must not add a dismissal as a second
  // one.
  destroy_window();
  EXPECT_EQ(answers_.size(), 1u);
}

TEST_F(DialogTest, a_message_destroyed_with_its_window_answers_as_dismissed) {
  call("plugin:dialog|message", {{"message", "Delete it?"}, {"cancelLabel", "Cancel"}});
  ASSERT_NE(find_toplevel(is_message_dialog), nullptr);
  destroy_window();
  ASSERT_EQ(answers_.size(), 1u);
  // Dismissal is a successful result holding false, not an error, so success is checked before the
  // value is read.
  ASSERT_TRUE(answers_[0]);
  EXPECT_EQ(*answers_[0], false);
  EXPECT_FALSE(any_open(is_message_dialog));
}

TEST_F(DialogTest, a_file_chooser_answers_once_whether_cancelled_or_destroyed_with_its_window) {
  call("plugin:dialog|open", {{"options", {{"title", "Pick one"}}}});
  GtkWidget* chooser = find_toplevel(is_chooser_dialog);
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  pump();
  ASSERT_EQ(answers_.size(), 1u);
  // Cancelling gives JSON null, again as a success.
  EXPECT_EQ(*answers_[0], nullptr);

  // The cancelled call's answer stays at index 0, so this one is expected at index 1.
  call("plugin:dialog|save", {{"options", {{"title", "Save it"}}}});
  ASSERT_NE(find_toplevel(is_chooser_dialog), nullptr);
  destroy_window();
  ASSERT_EQ(answers_.size(), 2u);
  ASSERT_TRUE(answers_[1]);
  EXPECT_EQ(*answers_[1], nullptr);
  EXPECT_FALSE(any_open(is_chooser_dialog));
}

// Counts GTK's critical messages and warnings while alive.
class GtkWarningCounter {
 public:
  // The handler is given the address of count_, so the counter must stay where it was built while
  // it is installed.
  GtkWarningCounter() {
    id_ = g_log_set_handler("Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                            &GtkWarningCounter::count, &count_);
  }
  ~GtkWarningCounter() { g_log_remove_handler("Gtk", id_); }
  int count() const { return count_; }

 private:
  static void count(const gchar*, GLogLevelFlags, const gchar*, gpointer data) { ++*static_cast<int*>(data); }
  guint id_ = 0;
  int count_ = 0;
};

// Depth-first search that starts with the widget itself and stops at the first match. The result
// still belongs to its parent; the list of children is freed on the way out.
GtkWidget* find_child(GtkWidget* w, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* it = children; it && !found; it = it->next) found = find_child(GTK_WIDGET(it->data), type);
  g_list_free(children);
  return found;
}

// What the chooser's sidebar shows as selected: "recent:///" for the Recent view.
std::string sidebar_location(GtkWidget* chooser) {
  GtkWidget* sidebar = find_child(chooser, GTK_TYPE_PLACES_SIDEBAR);
  if (!sidebar) return "";
  // The call hands over a reference, released by g_autoptr; null means the sidebar has nothing
  // selected.
  g_autoptr(GFile) location = gtk_places_sidebar_get_location(GTK_PLACES_SIDEBAR(sidebar));
  if (!location) return "";
  g_autofree gchar* uri = g_file_get_uri(location);
  return uri;
}

std::string current_folder(GtkWidget* chooser) {
  g_autofree gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
  return folder ? folder : "";
}

TEST_F(DialogTest, a_folder_chooser_opens_in_home_then_in_the_last_folder_without_warnings) {
  ASSERT_FALSE(kTestHome.empty());
  // Confirms that GLib took up the HOME set during static initialization; otherwise the chooser
  // would work in the real home.
  ASSERT_STREQ(g_get_home_dir(), kTestHome.c_str());
  GtkWarningCounter warnings;
  g_autofree gchar* picked = g_build_filename(g_get_home_dir(), "projects", nullptr);
  ASSERT_EQ(g_mkdir_with_parents(picked, 0700), 0);

  call("plugin:dialog|open", {{"options", {{"directory", true}, {"multiple", false}}}});
  GtkWidget* chooser = find_toplevel(is_chooser_dialog);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(current_folder(chooser), g_get_home_dir());
  // The sidebar reports a URI, so the home path is turned into one to compare.
  g_autofree gchar* home_uri = g_filename_to_uri(g_get_home_dir(), nullptr, nullptr);
  EXPECT_EQ(sidebar_location(chooser), home_uri) << "not the empty Recent view";
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), picked);
  // The chooser changes folder asynchronously: the user answers once it shows the new folder.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The folder change makes progress on the main loop, so the wait has to pump; sleeping alone
  // would run into the deadline.
  while (current_folder(chooser) != picked && std::chrono::steady_clock::now() < deadline) {
    pump();
    g_usleep(10000);
  }
  ASSERT_EQ(current_folder(chooser), picked);
  pump();
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  pump();
  ASSERT_EQ(answers_.size(), 1u);

  // A new chooser with no folder given must open where the first one was accepted.
  call("plugin:dialog|open", {{"options", {{"directory", true}}}});
  chooser = find_toplevel(is_chooser_dialog);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(current_folder(chooser), picked) << "the folder the user was in last time";
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  pump();
  // The counter has been alive since before the first chooser, so this covers both.
  EXPECT_EQ(warnings.count(), 0);
}

}  // namespace
}  // namespace shell
