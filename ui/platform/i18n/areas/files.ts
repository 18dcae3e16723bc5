// Texts of the right sidebar's file tree.
export const en: Record<string, string> = {
  "files.openProjectFolder": "Open project folder",
  "files.load": "Reload",
  "files.loadFailed": "Could not list the folder",
  "files.loadFailedHint": "Check that it still exists and can be read. ({error})",
  "files.noResults": "No matching files",
  "files.searchPlaceholder": "Search files by name",
  "files.open": "Open",
  "files.openFolder": "Open folder",
  "files.revealInFolder": "Show in folder",
  "files.copyPath": "Copy path",
  "files.empty": "Choose a work folder to see its files",
};

export const zh: Record<string, string> = {
  "files.openProjectFolder": "打开项目文件夹",
  "files.load": "刷新",
  "files.loadFailed": "无法列出文件夹",
  "files.loadFailedHint": "请确认它仍然存在且可读取。（{error}）",
  "files.noResults": "没有匹配的文件",
  "files.searchPlaceholder": "按名称搜索文件",
  "files.open": "打开",
  "files.openFolder": "打开文件夹",
  "files.revealInFolder": "在文件夹中显示",
  "files.copyPath": "复制路径",
  "files.empty": "选择一个工作文件夹以查看其中的文件",
};
