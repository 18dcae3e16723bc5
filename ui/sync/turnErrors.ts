// Plain words for a failed turn: what went wrong, whether the engine already retried, and
// whether another try can help at all.
import { translate } from "../stores/texts";

/** Failures the engine retries by itself, and that a later try may well get past. */
const TRANSIENT = new Set([
  "timeout",
  "connection_error",
  "rate_limited",
  "server_error",
  "stream_error",
  "stream_broken",
]);
/** Failures no retry can fix: the set-up or the request itself is wrong. */
const PERMANENT = new Set([
  "not_configured",
  "unauthorized",
  "insufficient_quota",
  "not_found",
  "bad_request",
  "engine_error",
]);
const WORDED = new Set([...TRANSIENT, ...PERMANENT].filter((c) => c !== "stream_error"));

const QUOTA_MARKERS = [
  "pre_consume_token_quota_failed",
  "insufficient_quota",
  "quota exceeded",
  "quota_exceeded",
  "quota exhausted",
  "insufficient credits",
  "insufficient_credits",
  "remain quota",
  "token quota",
  "余额不足",
  "额度",
  "积分不足",
];

export function isQuotaMessage(message: string): boolean {
  const lower = message.toLowerCase();
  return QUOTA_MARKERS.some((m) => lower.includes(m));
}

/**
 * The most of an error text the page shows. A model server's error answer can run to megabytes
 * (the engine reads up to 1 MiB of it); a banner or a chat line of that size says nothing more.
 */
export const MAX_SHOWN_ERROR_CHARS = 4000;

/** An error text cut to what the page shows, ending in "…" when cut; a surrogate pair stays whole. */
export function shownErrorText(text: string): string {
  if (text.length <= MAX_SHOWN_ERROR_CHARS) return text;
  let end = MAX_SHOWN_ERROR_CHARS;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end) + "…";
}

/** The code the failure is sorted by; an engine that sends none is sorted by its status. */
export function failureCode(errorCode: string, statusCode: string, message = ""): string {
  const code = errorCode.trim().toLowerCase();
  if (code === "stream_error") return "stream_broken";
  if (WORDED.has(code)) return code;
  if (isQuotaMessage(message) || isQuotaMessage(code)) return "insufficient_quota";
  const status = Number(statusCode);
  if (status === 401 || status === 403) return "unauthorized";
  if (status === 404) return "not_found";
  if (status === 429) return "rate_limited";
  if (status >= 500 && status < 600) return "server_error";
  if (status >= 400 && status < 500) return "bad_request";
  return "other";
}

/** True when trying the same turn again can help (an unknown failure gets the benefit of the doubt). */
export function isRetryableFailure(code: string): boolean {
  return !PERMANENT.has(code);
}

/**
 * What happened, in the user's language. A failure of no known kind keeps the engine's own words:
 * they are all there is to go on.
 */
export function failureText(code: string, raw = ""): string {
  if (isQuotaMessage(raw)) return translate("error.quota");
  if (WORDED.has(code)) return translate("error.kind." + code);
  return raw.trim() || translate("error.kind.other");
}

/**
 * The failed-turn banner's title, with the HTTP status when there is one. A refused key was not
 * retried (no retry can fix it), so its title says what happened instead of "after retries".
 */
export function upstreamFailureTitle(statusCode: string, code = ""): string {
  const key = code === "unauthorized" ? "error.keyRefused" : "error.upstream";
  return statusCode ? translate(key + ".titleCode", { code: statusCode }) : translate(key + ".title");
}

// A git merge that failed, as the engine reports it in an error message.
const MERGE_LINE_PATTERNS: RegExp[] = [
  /^CONFLICT/,
  /Automatic merge failed/,
  /Merge conflict in/,
  /fatal:/,
  /^error:/,
  /not possible because you have unmerged files/,
  /refusing to merge unrelated histories/,
];

function cleanMergeLine(line: string): string {
  return line
    .trim()
    .replace(/^Error:\s*/, "")
    .replace(/^(Merge failed|合并失败)\s*[:：]\s*/i, "")
    .replace(/\s*(Please resolve it and retry\.?|请处理后重试。?|请先解决冲突后重试。?)$/, "")
    .trim();
}

/** The merge banner of an error message, or null when the message is no merge failure. */
export function mergeFailureBanner(message: string) {
  // Terminal colour codes go; carriage returns end lines.
  const text = message.replace(/\x1b\[[0-9;]*m/g, "").replace(/\r\n?/g, "\n");
  const isMerge =
    /\bmerge\b/i.test(text) ||
    text.includes("合并") ||
    /^CONFLICT/m.test(text) ||
    text.includes("Automatic merge failed");
  if (!isMerge) return null;
  const lines = text.split("\n").map(cleanMergeLine).filter(Boolean);
  const picked: string[] = [];
  for (const pattern of MERGE_LINE_PATTERNS) {
    if (picked.length >= 2) break;
    const line = lines.find((l) => pattern.test(l) && !picked.includes(l));
    if (line) picked.push(line);
  }
  if (!picked.length && lines.length) picked.push(lines[0]);
  const summary = picked.join(" | ").slice(0, 320);
  const conflict = /CONFLICT \(([^)]*)\): Merge conflict in (.+?)(?: \||$)/.exec(summary);
  const headline = conflict
    ? translate("error.merge.conflict", { file: conflict[2].trim(), kind: conflict[1] })
    : translate(summary.includes("Automatic merge failed") ? "error.merge.automatic" : "error.merge.failed");
  return {
    kind: "merge_worktree",
    retryable: false,
    title: translate("error.merge.title"),
    message: translate("error.merge.message", { headline, summary }),
    summary,
    raw: message,
  };
}
