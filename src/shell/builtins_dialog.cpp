// Native message and file dialogs. They never block the main loop: each answers when the user
// closes it, or, when it goes away without an answer (its window destroyed under it), as if the
// user had dismissed it.
#include <gtk/gtk.h>

#include <optional>
#include <utility>

#include "builtins.hpp"
#include "core/guarded.hpp"

namespace shell {
namespace {

using core::args::optional;

std::string text_option(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(f, "name").c_str());
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
      for (const auto& ext : *exts)
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// The page's call behind an open dialog: settled exactly once, with the user's answer or, if the
// dialog goes without one, with what dismissing it answers.
class DialogAnswer {
 public:
  DialogAnswer(Reply reply, json if_dismissed)
      : reply_(std::move(reply)), if_dismissed_(std::move(if_dismissed)) {}
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;
  ~DialogAnswer() {
    core::guarded("dismissing a dialog", [this] { settle(std::move(if_dismissed_)); });
  }

  void settle(core::Result answer) {
    if (!reply_) return;
    Reply reply = std::exchange(reply_, nullptr);
    reply(std::move(answer));
  }

 private:
  Reply reply_;
  json if_dismissed_;
};

// A file chooser's call. It lives as long as the chooser's "response" handler: the chooser's
// finalisation frees it, and so settles a call the chooser never answered.
struct ChooserCall {
  ChooserCall(Reply reply, bool multiple_choice)
      : answer(std::move(reply), nullptr), multiple(multiple_choice) {}
  ~ChooserCall() {
    if (parent_handler) g_signal_handler_disconnect(parent, parent_handler);
  }

  DialogAnswer answer;
  bool multiple = false;
  GtkFileChooserNative* dialog = nullptr;  // our reference, given up once the chooser is done
  GtkWidget* parent = nullptr;
  gulong parent_handler = 0;

  // Drops our reference; the chooser may be finalised, and this call freed, inside.
  static void release(ChooserCall* call) {
    if (GtkFileChooserNative* d = std::exchange(call->dialog, nullptr)) g_object_unref(d);
  }
};

void free_chooser_call(gpointer data, GClosure*) { delete static_cast<ChooserCall*>(data); }

// The folder the last chooser was in when the user accepted it (main thread only). A chooser
// without a default path opens there, or in the home folder, never on the "Recent" view, which
// is empty on a fresh account.
std::string& last_folder() {
  static std::string folder;
  return folder;
}

void remember_folder(GtkFileChooser* chooser) {
  g_autofree gchar* current = gtk_file_chooser_get_current_folder(chooser);
  if (current && *current) last_folder() = current;
}

void open_in_default_folder(GtkFileChooser* chooser) {
  const std::string& last = last_folder();
  const char* folder =
      !last.empty() && g_file_test(last.c_str(), G_FILE_TEST_IS_DIR) ? last.c_str() : g_get_home_dir();
  if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
}

json chosen(GtkNativeDialog* dialog, gint response, bool multiple) {
  if (response != GTK_RESPONSE_ACCEPT) return nullptr;
  remember_folder(GTK_FILE_CHOOSER(dialog));
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  json paths = json::array();
  try {
    for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<char*>(f->data));
  } catch (...) {
    g_slist_free_full(files, g_free);
    throw;
  }
  g_slist_free_full(files, g_free);
  if (multiple) return paths;
  return paths.empty() ? json(nullptr) : paths.front();
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  std::optional<json> answer = core::guarded(
      "the file chooser's answer",
      [&] { return std::optional<json>(chosen(dialog, response, call->multiple)); }, std::optional<json>());
  if (answer)
    call->answer.settle(std::move(*answer));
  else
    call->answer.settle(core::fail(core::ErrorCode::internal, "the file chooser's answer could not be read"));
  ChooserCall::release(call);
}

// The window the chooser belongs to is going: the chooser goes with it, answering as dismissed.
void on_chooser_parent_destroy(GtkWidget*, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  call->parent_handler = 0;  // the window drops its own handlers
  GtkFileChooserNative* dialog = std::exchange(call->dialog, nullptr);
  core::guarded("dismissing a file chooser", [call] { call->answer.settle(nullptr); });
  if (!dialog) return;
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);  // may free the call: not touched after this
}

struct ChooserFlags {
  bool directory = false;
  bool multiple = false;
};

// The options' switches, decoded strictly: a mistyped one is the page's error, not a guess.
core::Expected<ChooserFlags> chooser_flags(const json& options, std::string_view cmd) {
  HALVON_TRY(directory, optional<bool>(options, "directory", cmd));
  HALVON_TRY(multiple, optional<bool>(options, "multiple", cmd));
  return ChooserFlags{directory.value_or(false), multiple.value_or(false)};
}

void show_chooser(WebWindow& win, const json& args, std::string_view cmd, GtkFileChooserAction action,
                  Reply reply) {
  json options = args.value("options", json::object());
  if (options.is_null()) options = json::object();
  if (!options.is_object())
    return reply(std::unexpected(core::args::arg_error(cmd, "options", "expected an object")));
  auto flags = chooser_flags(options, cmd);
  if (!flags) return reply(std::unexpected(flags.error()));
  bool directory = flags->directory;
  bool multiple = action == GTK_FILE_CHOOSER_ACTION_OPEN && flags->multiple;
  if (directory && action == GTK_FILE_CHOOSER_ACTION_OPEN) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  std::string title = text_option(options, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), GTK_WINDOW(win.window), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // Overwriting is a question only a save dialog asks.
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  std::string path = text_option(options, "defaultPath");
  if (path.empty()) {
    open_in_default_folder(chooser);
  } else {
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      g_autofree gchar* dir = g_path_get_dirname(path.c_str());
      g_autofree gchar* base = g_path_get_basename(path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
    } else if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  auto* call = new ChooserCall(std::move(reply), multiple);
  call->dialog = dialog;  // the reference gtk_file_chooser_native_new gave us
  call->parent = win.window;
  call->parent_handler = g_signal_connect(win.window, "destroy", G_CALLBACK(on_chooser_parent_destroy), call);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response), call, free_chooser_call,
                        static_cast<GConnectFlags>(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void free_dialog_answer(gpointer data, GClosure*) { delete static_cast<DialogAnswer*>(data); }

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  core::guarded("a message dialog's answer",
                [&] { static_cast<DialogAnswer*>(data)->settle(json(response == GTK_RESPONSE_OK)); });
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

}  // namespace

void add_dialog_builtins(BuiltinTable& t) {
  const std::string p = "plugin:dialog|";
  t.add_async(p + "message", [](WebWindow& win, const json& args, std::string_view cmd, Reply reply) {
    auto message = core::args::required<std::string>(args, "message", cmd);
    if (!message) return reply(std::unexpected(message.error()));
    std::string title = text_option(args, "title");
    std::string ok = text_option(args, "okLabel");
    std::string cancel = text_option(args, "cancelLabel");
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(win.window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(text_option(args, "kind")), GTK_BUTTONS_NONE, "%s", message->c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // A cancel label makes it a question: OK and Cancel, answered true only for OK.
    if (!cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Destroyed with its window or otherwise without a response, it answers false, as dismissed;
    // the answer goes with the handler.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response),
                          new DialogAnswer(std::move(reply), false), free_dialog_answer,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show_all(dialog);
  });
  t.add_async(p + "open", [](WebWindow& win, const json& args, std::string_view cmd, Reply reply) {
    show_chooser(win, args, cmd, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(reply));
  });
  t.add_async(p + "save", [](WebWindow& win, const json& args, std::string_view cmd, Reply reply) {
    show_chooser(win, args, cmd, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(reply));
  });
}

}  // namespace shell
