// The schedule a job is created with: a cron expression as typed, or a date and time picked in
// local time and sent as an exact instant.

export type ScheduleForm = { kind: "cron" | "date"; cron: string; date: string };
export type ScheduleResult = { cron: string } | { errorKey: string };

const ISO_INSTANT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/;

export function scheduleFromForm(f: ScheduleForm, now = Date.now()): ScheduleResult {
  if (f.kind === "cron") {
    const cron = f.cron.trim().replace(/\s+/g, " ");
    const fields = cron ? cron.split(" ").length : 0;
    // The engine checks the expression itself; this only catches what is plainly not one.
    if (fields < 5 || fields > 6) return { errorKey: "jobs.error.cron" };
    return { cron };
  }
  const at = f.date ? new Date(f.date) : null;
  if (!at || Number.isNaN(at.getTime())) return { errorKey: "jobs.error.date" };
  if (at.getTime() <= now) return { errorKey: "jobs.error.past" };
  return { cron: at.toISOString() };
}

/** True for a one-off schedule (an exact instant rather than a cron expression). */
export const isOneOff = (cron: string) => ISO_INSTANT.test(cron.trim());

export function formatTime(ms: number | null, language: string): string {
  if (ms === null) return "";
  return new Date(ms).toLocaleString(language === "zh" ? "zh-CN" : "en-US", {
    dateStyle: "medium",
    timeStyle: "short",
  });
}
