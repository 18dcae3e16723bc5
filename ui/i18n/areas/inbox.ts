// Texts of the notification inbox and the feedback entry.
export const en: Record<string, string> = {
  "notifications.button": "Notifications",
  "notifications.title": "Notification Center",
  "feedback.menu": "Send feedback",
  "feedback.back": "Back",
};

export const zh: Record<string, string> = {
  "notifications.button": "通知",
  "notifications.title": "通知中心",
  "feedback.menu": "问题反馈",
  "feedback.back": "返回",
};
