// Texts of the suggestion strip, the deep analysis and the demo tour.
export const en: Record<string, string> = {
  "suggestActions.loading": "Looking at your workspace…",
  "suggestActions.stripTitle": "Suggested for this workspace",
  "suggestActions.stripTitleDeep": "Suggested from the deep analysis",
  "suggestActions.staleHint": "Analysis is over 30 days old",
  "suggestActions.staleHintTitle": "Run the deep analysis again for fresh suggestions",
  "suggestActions.refresh": "Refresh",
  "suggestActions.failed": "Could not get suggestions. Try Refresh.",
  "suggestActions.buttonLabel": "Suggest",
  "suggestActions.buttonTitle": "Show or hide suggestions for this workspace",
  "deepSuggest.buttonLabel": "Deep analysis",
  "deepSuggest.buttonTitle": "Read the workspace in depth and suggest tasks from what is really there",
  "deepSuggest.toastDone": "Deep analysis done: new suggestions are ready",
};

export const zh: Record<string, string> = {
  "suggestActions.loading": "正在查看你的工作区…",
  "suggestActions.stripTitle": "为这个工作区推荐",
  "suggestActions.stripTitleDeep": "基于深度分析的推荐",
  "suggestActions.staleHint": "分析已超过 30 天",
  "suggestActions.staleHintTitle": "重新深度分析以获取新的推荐",
  "suggestActions.refresh": "刷新",
  "suggestActions.failed": "暂时无法获取推荐，请点刷新重试。",
  "suggestActions.buttonLabel": "推荐",
  "suggestActions.buttonTitle": "显示或隐藏此工作区的推荐",
  "deepSuggest.buttonLabel": "深度分析",
  "deepSuggest.buttonTitle": "深入阅读工作区，根据实际内容推荐任务",
  "deepSuggest.toastDone": "深度分析完成：新的推荐已就绪",
};
