// native-picker: the system's own open panel for the program's pickers, as a helper process.
//   native-picker files|directory <language> 1|0
// Prints the chosen absolute paths, one per line (nothing when cancelled), and exits 0; any
// other failure exits non-zero. The language ("zh" or anything else for English) selects the
// panel's texts through the locale of this process.
#include <gtk/gtk.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: native-picker files|directory <language> 1|0\n");
    return 2;
  }
  const bool directory = strcmp(argv[1], "directory") == 0;
  if (!directory && strcmp(argv[1], "files") != 0) {
    fprintf(stderr, "unknown mode: %s\n", argv[1]);
    return 2;
  }
  const bool chinese = strcasecmp(argv[2], "zh") == 0;
  setenv("LANGUAGE", chinese ? "zh_CN" : "en", 1);
  setlocale(LC_ALL, chinese ? "zh_CN.UTF-8" : "en_US.UTF-8");
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 3;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      directory ? (chinese ? "选择文件夹" : "Choose a folder") : (chinese ? "选择文件" : "Choose files"),
      NULL, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, NULL, NULL);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), !directory && strcmp(argv[3], "1") == 0);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList* f = files; f; f = f->next) printf("%s\n", (const char*)f->data);
    g_slist_free_full(files, g_free);
  }
  g_object_unref(chooser);
  return fflush(stdout) == 0 ? 0 : 4;
}
