// "just now", "5 min ago", ... and the local month and day beyond a week.
export function sessionAgeLabel(
  at: number,
  t: (key: string, vars?: Record<string, string | number>) => string,
  now = Date.now(),
): string {
  const diff = Math.max(0, now - at);
  const min = 60_000,
    hour = 60 * min,
    day = 24 * hour;
  if (diff < min) return t("sidebar.time.justNow");
  if (diff < hour) return t("sidebar.time.minAgo", { count: Math.floor(diff / min) });
  if (diff < day) return t("sidebar.time.hourAgo", { count: Math.floor(diff / hour) });
  if (diff < 7 * day) return t("sidebar.time.dayAgo", { count: Math.floor(diff / day) });
  return new Date(at).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}
