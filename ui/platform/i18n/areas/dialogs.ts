// Texts of the app's own question and notice dialogs where the caller names no button of its own.
export const en: Record<string, string> = {
  "dialog.ok": "OK",
  "dialog.cancel": "Cancel",
};

export const zh: Record<string, string> = {
  "dialog.ok": "确定",
  "dialog.cancel": "取消",
};
