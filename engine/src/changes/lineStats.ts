import type { ChangeStats } from "../sessions/types";

function lines(text: string | null): string[] {
  if (!text) return [];
  const parts = text.split(/\r\n|\n|\r/);
  if (parts[parts.length - 1] === "") parts.pop();
  return parts;
}

// Above this many line pairs the exact common-subsequence count would be slow; the
// multiset overlap is a close, cheap stand-in.
const EXACT_LIMIT = 1_000_000;

function commonMiddle(a: string[], b: string[]): number {
  if (!a.length || !b.length) return 0;
  if (a.length * b.length > EXACT_LIMIT) {
    const counts = new Map<string, number>();
    for (const l of a) counts.set(l, (counts.get(l) ?? 0) + 1);
    let common = 0;
    for (const l of b) {
      const n = counts.get(l) ?? 0;
      if (n > 0) {
        common++;
        counts.set(l, n - 1);
      }
    }
    return common;
  }
  let prev = new Array<number>(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    const row = new Array<number>(b.length + 1).fill(0);
    for (let j = 1; j <= b.length; j++) {
      row[j] = a[i - 1] === b[j - 1] ? prev[j - 1] + 1 : Math.max(prev[j], row[j - 1]);
    }
    prev = row;
  }
  return prev[b.length];
}

/** Added and removed line counts between two versions of a file. */
export function lineStats(type: "create" | "edit" | "delete", before: string | null, after: string): ChangeStats {
  const a = lines(before);
  const b = lines(type === "delete" ? "" : after);
  if (type === "create" || before === null) return { additions: b.length, deletions: 0 };
  if (type === "delete") return { additions: 0, deletions: a.length };
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const common = start + (a.length - endA) + commonMiddle(a.slice(start, endA), b.slice(start, endB));
  return { additions: Math.max(0, b.length - common), deletions: Math.max(0, a.length - common) };
}
