import { describe, expect, it } from "vitest";
import { isOneOff, scheduleFromForm } from "./schedule";

describe("job schedules", () => {
  const now = new Date("2026-12-14T10:00:00Z").getTime();
  it.each([
    [{ kind: "cron", cron: " 0  9 * * 1-5 ", date: "" }, { cron: "0 9 * * 1-5" }],
    [{ kind: "cron", cron: "*/10 * * * * *", date: "" }, { cron: "*/10 * * * * *" }],
    [{ kind: "cron", cron: "every day", date: "" }, { errorKey: "jobs.error.cron" }],
    [{ kind: "cron", cron: "", date: "" }, { errorKey: "jobs.error.cron" }],
    [{ kind: "date", cron: "", date: "2026-12-15T09:30:00Z" }, { cron: "2026-12-15T09:30:00.000Z" }],
    [{ kind: "date", cron: "", date: "2026-12-13T09:30:00Z" }, { errorKey: "jobs.error.past" }],
    [{ kind: "date", cron: "", date: "" }, { errorKey: "jobs.error.date" }],
    [{ kind: "date", cron: "", date: "tomorrow" }, { errorKey: "jobs.error.date" }],
  ] as const)("%j gives %j", (form, expected) => {
    expect(scheduleFromForm({ ...form }, now)).toEqual(expected);
  });

  it("tells a one-off instant from a cron expression", () => {
    expect(isOneOff("2026-12-15T09:30:00.000Z")).toBe(true);
    expect(isOneOff("2026-12-15T09:30+08:00")).toBe(true);
    expect(isOneOff("0 9 * * *")).toBe(false);
  });
});
