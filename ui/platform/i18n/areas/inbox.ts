// Texts of the notification inbox and the feedback entry.
export const en: Record<string, string> = {
  "notifications.button": "Notifications",
  "notifications.title": "Notification Center",
  "feedback.menu": "Send feedback",
  "feedback.back": "Back",
  "sidebar.cuaCloudHistory": "Cloud history",
  "sidebar.cuaCloudLoading": "Loading cloud history…",
  "sidebar.cuaCloudEmpty": "No cloud tasks yet",
  "notifications.time.justNow": "just now",
  "notifications.time.hoursAgo": "{count} h ago",
  "notifications.time.yesterday": "yesterday",
  "notifications.time.daysAgo": "{count} d ago",
};

export const zh: Record<string, string> = {
  "notifications.button": "通知",
  "notifications.title": "通知中心",
  "feedback.menu": "问题反馈",
  "feedback.back": "返回",
  "sidebar.cuaCloudHistory": "云端历史",
  "sidebar.cuaCloudLoading": "正在加载云端历史…",
  "sidebar.cuaCloudEmpty": "暂无云端任务",
  "notifications.time.justNow": "刚刚",
  "notifications.time.hoursAgo": "{count} 小时前",
  "notifications.time.yesterday": "昨天",
  "notifications.time.daysAgo": "{count} 天前",
};
