// What an automatic upgrade must respect before it restarts the app: parts of the page that hold
// unsaved work, and stores whose debounced persistence must be written first. No imports, so any
// store can register without an import cycle.
type Probe = () => boolean;
const workProbes = new Map<string, Probe>();
const flushers = new Set<() => void>();

/**
 * Parts of the page that hold unsaved work (a composer draft, pending attachments, an edited
 * template, a running upload) register a probe; an automatic upgrade waits while any answers true.
 */
export function registerWorkInProgress(name: string, probe: Probe): () => void {
  workProbes.set(name, probe);
  return () => {
    if (workProbes.get(name) === probe) workProbes.delete(name);
  };
}

/** A probe that throws counts as work in progress, never as idle. */
export function anyWorkInProgress(): boolean {
  for (const probe of workProbes.values()) {
    try {
      if (probe()) return true;
    } catch {
      return true;
    }
  }
  return false;
}

/** Stores with debounced persistence register their flush; it runs before the app restarts. */
export function registerFlushBeforeRestart(flush: () => void): () => void {
  flushers.add(flush);
  return () => flushers.delete(flush);
}

export function flushStoresBeforeRestart(): void {
  for (const f of flushers) {
    try {
      f();
    } catch {
      /* a failing flush must not stop the others */
    }
  }
}

export function clearWorkProbesForTests(): void {
  workProbes.clear();
}
