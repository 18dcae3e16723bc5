// The scheduled jobs screen: the engine's jobs with their schedule, last and next run, a switch
// and removal, and a form to create one from a cron expression or a date and time.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { useJobsStore, type Job } from "../../stores/jobs";
import type { Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";
import { useTwoClick } from "../changes/ChangesPanel";
import { formatTime, isOneOff, scheduleFromForm, type ScheduleForm } from "./schedule";
import "../changes/changes.css";
import { useResetOn } from "../hooks";

const MODES: Mode[] = ["cowork", "code", "chat"];
const modeFor = (m: Mode): Mode => (MODES.includes(m) ? m : "cowork");

function JobRow({ job }: { job: Job }) {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  const [armed, click] = useTwoClick();
  const schedule = isOneOff(job.cron)
    ? t("jobs.once", { time: formatTime(Date.parse(job.cron), language) })
    : t("jobs.cron", { cron: job.cron });
  return (
    <div className="mcp-server" data-testid="job-row" data-job-id={job.id}>
      <div className="rs-row">
        <strong className="grow">{job.name}</strong>
        <span className="rs-badge">{t(`mode.${job.mode}`)}</span>
        <label className="rs-row" title={t(job.enabled ? "jobs.disable" : "jobs.enable")}>
          <input
            type="checkbox"
            checked={job.enabled}
            data-testid="job-toggle"
            aria-label={t(job.enabled ? "jobs.disable" : "jobs.enable")}
            onChange={() => void invokeCommand("toggle_job", { id: job.id }).catch(() => undefined)}
          />
          {t(job.enabled ? "jobs.on" : "jobs.off")}
        </label>
      </div>
      <div className="muted approval-detail" data-testid="job-schedule">
        {schedule}
      </div>
      <div className="approval-detail">{job.prompt}</div>
      <div className="muted" data-testid="job-runs">
        {job.lastRunAt !== null
          ? t("jobs.lastRun", { time: formatTime(job.lastRunAt, language), count: job.runCount })
          : t("jobs.neverRun")}
        {job.enabled &&
          job.nextRunAt !== null &&
          ` · ${t("jobs.nextRun", { time: formatTime(job.nextRunAt, language) })}`}
      </div>
      <div className="approval-actions">
        <button
          type="button"
          className={"secondary-button small" + (armed === job.id ? " armed" : "")}
          data-testid="job-delete"
          onClick={() => click(job.id) && void invokeCommand("delete_job", { id: job.id }).catch(() => undefined)}
        >
          {t(armed === job.id ? "jobs.confirmDelete" : "jobs.delete")}
        </button>
      </div>
    </div>
  );
}

export function JobsDialog() {
  const t = useTranslate();
  const open = useJobsStore((s) => s.open);
  const jobs = useJobsStore((s) => s.jobs);
  const error = useJobsStore((s) => s.error);
  const busy = useJobsStore((s) => s.busy);
  const activeMode = useUIStore((s) => s.activeMode);
  const [form, setForm] = useState(() => ({ name: "", prompt: "", mode: modeFor(activeMode) }));
  const [schedule, setSchedule] = useState<ScheduleForm>({ kind: "cron", cron: "0 9 * * *", date: "" });
  const [formError, setFormError] = useState<string | null>(null);
  // A job the engine took leaves an empty form for the next one.
  const created = useJobsStore((s) => s.created);
  useResetOn([created], () => {
    if (created) setForm((f) => ({ ...f, name: "", prompt: "" }));
  });
  // An opened dialog starts in the mode in use, and lists the jobs afresh.
  useResetOn([open, activeMode], () => {
    if (open) setForm((f) => ({ ...f, mode: modeFor(activeMode) }));
  });
  useEffect(() => {
    if (open) void invokeCommand("list_jobs", {}).catch(() => undefined);
  }, [open, activeMode]);
  if (!open) return null;
  const create = () => {
    const s = scheduleFromForm(schedule);
    if ("errorKey" in s) {
      setFormError(t(s.errorKey));
      return;
    }
    setFormError(null);
    useJobsStore.getState().setBusy(true);
    useJobsStore.getState().setError(null);
    void invokeCommand("create_job", {
      name: form.name.trim(),
      cron: s.cron,
      mode: form.mode,
      prompt: form.prompt,
    }).catch((e: unknown) => {
      useJobsStore.getState().setBusy(false);
      useJobsStore.getState().setError(e instanceof Error ? e.message : String(e));
    });
  };
  const shownError = formError ?? error;
  return (
    <Dialog.Root open onOpenChange={(o) => !o && useJobsStore.getState().setOpen(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog mcp-dialog" aria-describedby={undefined} data-testid="jobs-dialog">
          <Dialog.Title>{t("jobs.title")}</Dialog.Title>
          {jobs.length ? (
            jobs.map((j) => <JobRow key={j.id} job={j} />)
          ) : (
            <div className="muted">{t("jobs.empty")}</div>
          )}
          <div className="mcp-form">
            <label>
              {t("jobs.name")}
              <input
                data-testid="job-name"
                value={form.name}
                onChange={(e) => setForm({ ...form, name: e.target.value })}
              />
            </label>
            <label>
              {t("jobs.mode")}
              <select
                data-testid="job-mode"
                value={form.mode}
                onChange={(e) => setForm({ ...form, mode: e.target.value as Mode })}
              >
                {MODES.map((m) => (
                  <option key={m} value={m}>
                    {t(`mode.${m}`)}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {t("jobs.when")}
              <select
                data-testid="job-kind"
                value={schedule.kind}
                onChange={(e) => setSchedule({ ...schedule, kind: e.target.value as ScheduleForm["kind"] })}
              >
                <option value="cron">{t("jobs.kind.cron")}</option>
                <option value="date">{t("jobs.kind.date")}</option>
              </select>
            </label>
            {schedule.kind === "cron" ? (
              <label>
                {t("jobs.cronLabel")}
                <input
                  data-testid="job-cron"
                  value={schedule.cron}
                  placeholder="0 9 * * 1-5"
                  onChange={(e) => setSchedule({ ...schedule, cron: e.target.value })}
                />
                <span className="muted">{t("jobs.cronHint")}</span>
              </label>
            ) : (
              <label>
                {t("jobs.dateLabel")}
                <input
                  type="datetime-local"
                  data-testid="job-date"
                  value={schedule.date}
                  onChange={(e) => setSchedule({ ...schedule, date: e.target.value })}
                />
              </label>
            )}
            <label>
              {t("jobs.prompt")}
              <textarea
                rows={3}
                data-testid="job-prompt"
                value={form.prompt}
                onChange={(e) => setForm({ ...form, prompt: e.target.value })}
              />
            </label>
          </div>
          {shownError && (
            <div className="approval-detail" role="alert" data-testid="job-error">
              {shownError}
            </div>
          )}
          <div className="dialog-actions">
            <button
              type="button"
              className="send-button"
              disabled={busy || !form.name.trim() || !form.prompt.trim()}
              onClick={create}
              data-testid="job-create"
            >
              {t("jobs.create")}
            </button>
            <button type="button" className="secondary-button" onClick={() => useJobsStore.getState().setOpen(false)}>
              {t("jobs.close")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
