// The dialog built-ins settle the page's call exactly once: with the user's answer, or as
// dismissed when the dialog goes away with its window before anyone answered.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <vector>

#include "shell/builtins.hpp"

namespace shell {
namespace {

using nlohmann::json;

void pump() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// The first open toplevel that `is` accepts, waiting a moment for it to appear.
GtkWidget* find_toplevel(const std::function<bool(GtkWidget*)>& is) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    pump();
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

bool any_open(const std::function<bool(GtkWidget*)>& is) {
  pump();
  GList* all = gtk_window_list_toplevels();
  bool found = false;
  for (GList* it = all; it; it = it->next)
    found = found || (is(GTK_WIDGET(it->data)) && gtk_widget_get_visible(GTK_WIDGET(it->data)));
  g_list_free(all);
  return found;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    win_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(win_.window);
  }
  void TearDown() override {
    if (win_.window) gtk_widget_destroy(win_.window);
    pump();
  }

  void call(const std::string& name, json args) {
    call_builtin(win_, name, args, [this](core::Result r) { answers_.push_back(std::move(r)); });
  }

  void destroy_window() {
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
  EXPECT_TRUE(answers_.empty());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  pump();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(*answers_[0], true);
  destroy_window();
  EXPECT_EQ(answers_.size(), 1u);
}

TEST_F(DialogTest, a_message_destroyed_with_its_window_answers_as_dismissed) {
  call("plugin:dialog|message", {{"message", "Delete it?"}, {"cancelLabel", "Cancel"}});
  ASSERT_NE(find_toplevel(is_message_dialog), nullptr);
  destroy_window();
  ASSERT_EQ(answers_.size(), 1u);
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
  EXPECT_EQ(*answers_[0], nullptr);

  call("plugin:dialog|save", {{"options", {{"title", "Save it"}}}});
  ASSERT_NE(find_toplevel(is_chooser_dialog), nullptr);
  destroy_window();
  ASSERT_EQ(answers_.size(), 2u);
  ASSERT_TRUE(answers_[1]);
  EXPECT_EQ(*answers_[1], nullptr);
  EXPECT_FALSE(any_open(is_chooser_dialog));
}

}  // namespace
}  // namespace shell
