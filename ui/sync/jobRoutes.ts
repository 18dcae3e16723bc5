// The engine's answers about scheduled jobs. Every change is followed by a fresh list, so the
// dialog always shows what the engine keeps.
import { normalizeJobs, useJobsStore } from "../stores/jobs";
import { findSessionMode, newMessageId, useSessionStore } from "../stores/session";
import { translate } from "../stores/texts";
import { invokeCommand } from "../transport/invoke";
import { str, type Received, type RouteTable } from "./routeTypes";

const relist = () => void invokeCommand("list_jobs", {}).catch(() => undefined);

/**
 * A job's run is a conversation of its own: it goes into the sidebar of the job's mode (and so
 * into the stored list, which keeps it across restarts), titled with the job's name. The job's
 * prompt is what the engine answers, so it shows as the user's message, and the run's answer
 * streams under it as any turn's does.
 */
function addRunToSidebar(p: Received<"jobRun">): void {
  const sessionId = str(p.sessionId);
  if (!sessionId || findSessionMode(sessionId)) return;
  const job = normalizeJobs([p.job])[0];
  const mode = job?.mode ?? "cowork";
  const now = Date.now();
  const store = useSessionStore.getState();
  store.addSession(mode, {
    id: sessionId,
    mode,
    title: str(p.name).trim() || job?.name || translate("sidebar.newSession"),
    createdAt: now,
    updatedAt: now,
    messageCount: 1,
    workDir: null,
    pinned: false,
  });
  if (job?.prompt.trim()) {
    store.appendUserMessage(sessionId, { id: newMessageId(), role: "user", content: job.prompt, timestamp: now });
    store.startStreaming(sessionId);
  }
}

export const JOB_ROUTES = {
  jobList: { run: (p) => useJobsStore.getState().setJobs(p.jobs) },
  jobCreated: {
    run: (p) => {
      const s = useJobsStore.getState();
      s.setBusy(false);
      s.setError(p.ok === true ? null : str(p.error) || "Could not create the job");
      if (p.ok === true) {
        s.noteCreated();
        relist();
      }
    },
  },
  jobDeleted: { run: relist },
  jobToggled: { run: relist },
  jobRun: {
    run: (p) => {
      addRunToSidebar(p);
      relist();
    },
  },
} satisfies RouteTable;
