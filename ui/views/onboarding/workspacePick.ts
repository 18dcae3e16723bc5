// The wizard's workspace step: the folder scan, the reasons shown for each folder, and the
// engine's smart pick among the scanned folders.
import { invokeCommand } from "../../transport/invoke";
import { loadShellApi, shellInvoke } from "../../transport/shell";
import { onEngineAnswers } from "../../stores/engineAnswers";
import { shellError } from "../../transport/shellError";
import { translate } from "../../stores/texts";
import { PROFESSIONS, type UserProfile } from "./catalog";
import { finiteNumber } from "../../platform/json";

export interface Candidate {
  name: string;
  path: string;
  why?: string;
  primary_count: number;
  secondary_count: number;
  dominant_type: string;
  most_recent_mtime_ms: number | null;
}

export interface FolderChoice {
  name: string;
  path: string;
  reason: string;
}

const DAY_MS = 24 * 3600 * 1000;
export const SMART_PICK_TIMEOUT_MS = 20000;

function typeKey(ext: string): string {
  const e = ext.toLowerCase();
  if (e === ".xlsx" || e === ".csv") return "excel";
  if (e === ".docx") return "word";
  if (e === ".pptx") return "powerpoint";
  if (e === ".pdf") return "pdf";
  return "mixed";
}

function recency(mtime: number | null, now: number): string {
  if (mtime === null || !Number.isFinite(mtime)) return translate("onboarding.scan.recency.old");
  const days = Math.floor((now - mtime) / DAY_MS);
  if (days <= 0) return translate("onboarding.scan.recency.today");
  if (days === 1) return translate("onboarding.scan.recency.yesterday");
  if (days <= 30) return translate("onboarding.scan.recency.days", { days });
  if (days <= 90) return translate("onboarding.scan.recency.recent");
  return translate("onboarding.scan.recency.old");
}

export function candidateReason(c: Candidate, now = Date.now()): string {
  if (c.why && c.why.trim()) return c.why;
  return translate("onboarding.scan.reason", {
    count: c.primary_count + c.secondary_count,
    type: translate("onboarding.scan.type." + typeKey(c.dominant_type)),
    recency: recency(c.most_recent_mtime_ms, now),
  });
}

const num = (v: unknown) => finiteNumber(v, 0);

/** Scan answers that are not a list (a closed engine channel answers nothing) count as none. */
export function candidatesOf(value: unknown): Candidate[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((c): c is Record<string, unknown> => !!c && typeof c === "object" && typeof c.path === "string")
    .map((c) => ({
      name: typeof c.name === "string" && c.name ? c.name : lastSegment(c.path as string),
      path: c.path as string,
      ...(typeof c.why === "string" ? { why: c.why } : {}),
      primary_count: num(c.primary_count),
      secondary_count: num(c.secondary_count),
      dominant_type: typeof c.dominant_type === "string" ? c.dominant_type : "",
      most_recent_mtime_ms: typeof c.most_recent_mtime_ms === "number" ? c.most_recent_mtime_ms : null,
    }));
}

export function lastSegment(p: string): string {
  const parts = p.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? p;
}

export async function scanFolders(profession: string, scanCloud: boolean): Promise<Candidate[]> {
  const p = PROFESSIONS.find((x) => x.id === profession) ?? PROFESSIONS[PROFESSIONS.length - 1];
  const answer = await shellInvoke("scan_workspace_folders", {
    input: { primary_exts: p.primary, secondary_exts: p.secondary, scan_cloud: scanCloud },
  });
  return candidatesOf(answer);
}

interface SmartPick {
  results: { path: string; why?: string }[];
  source?: string;
}

/** Asks the engine to pick among the folders; rejects on a send failure or after the time-out. */
export function smartPick(
  folders: Candidate[],
  profession: UserProfile | null,
  timeoutMs = SMART_PICK_TIMEOUT_MS,
): Promise<SmartPick> {
  if (!loadShellApi()) return Promise.reject(shellError("not_available", "Window shell is unavailable"));
  return new Promise<SmartPick>((resolve, reject) => {
    let done = false;
    const finish = (fn: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      stopListening();
      fn();
    };
    const timer = setTimeout(() => finish(() => reject(new Error("Pick Smarter timed out"))), timeoutMs);
    const stopListening = onEngineAnswers(["workspaceFoldersSelected"], (_name, p) => {
      const results = Array.isArray(p.results)
        ? p.results
            .filter((r): r is Record<string, unknown> => !!r && typeof r === "object" && typeof r.path === "string")
            .map((r) => ({ path: r.path as string, ...(typeof r.why === "string" ? { why: r.why } : {}) }))
        : [];
      finish(() => resolve({ results, source: typeof p.source === "string" ? p.source : undefined }));
    });
    void invokeCommand("select_workspace_folders", { folders, profession, maxResults: 3 }).catch((error: unknown) =>
      finish(() => reject(error instanceof Error ? error : new Error(String(error)))),
    );
  });
}

/** The smart pick's results over the scanned folders: names kept from the scan, reasons replaced when given. */
export function applyPick(candidates: Candidate[], picked: SmartPick["results"], now = Date.now()): FolderChoice[] {
  return picked.map((r) => {
    const c = candidates.find((x) => x.path === r.path);
    const reason = r.why && r.why.trim() ? r.why : c ? candidateReason(c, now) : "";
    return { name: c ? c.name : lastSegment(r.path), path: r.path, reason };
  });
}
