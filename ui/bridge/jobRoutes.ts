// The engine's answers about scheduled jobs. Every change is followed by a fresh list, so the
// dialog always shows what the engine keeps.
import { useJobsStore } from "../stores/jobs";
import { invokeCommand } from "./invoke";
import { str, type Route } from "./routeTypes";

const relist = () => void invokeCommand("list_jobs", {}).catch(() => undefined);

export const JOB_ROUTES: Record<string, Route> = {
  jobList: { run: (p) => useJobsStore.getState().setJobs(p.jobs) },
  jobCreated: {
    run: (p) => {
      const s = useJobsStore.getState();
      s.setBusy(false);
      s.setError(p.ok === true ? null : str(p.error) || "Could not create the job");
      if (p.ok === true) relist();
    },
  },
  jobDeleted: { run: relist },
  jobToggled: { run: relist },
  jobRun: { run: relist },
};
