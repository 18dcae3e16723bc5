// Line statistics of a recorded change: how many lines it added and removed. The engine counts
// them when it records a change and the page when it folds or undoes changes; both use this one
// count, so a file shows the same figures wherever it is listed. Exact (a longest common
// subsequence of the differing middle) while that stays cheap, a multiset count beyond.

// Above this many line pairs in the differing middle the exact count would be slow.
const EXACT_LIMIT = 1_000_000;

export function splitLines(text: string | null | undefined): string[] {
  if (!text) return [];
  const lines = text.split(/\r\n|\n|\r/);
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

function commonLines(a: string[], b: string[]): number {
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  let common = start + (a.length - endA);
  const n = endA - start;
  const m = endB - start;
  if (n === 0 || m === 0) return common;
  if (n * m > EXACT_LIMIT) {
    const counts = new Map<string, number>();
    for (let i = start; i < endA; i++) counts.set(a[i], (counts.get(a[i]) ?? 0) + 1);
    for (let j = start; j < endB; j++) {
      const c = counts.get(b[j]) ?? 0;
      if (c > 0) {
        counts.set(b[j], c - 1);
        common++;
      }
    }
    return common;
  }
  // Lines become small integers first: comparing numbers in the inner loop is what keeps a
  // 10,000-line file with a thousand changes well inside a frame budget.
  const ids = new Map<string, number>();
  const idOf = (s: string) => {
    let v = ids.get(s);
    if (v === undefined) ids.set(s, (v = ids.size));
    return v;
  };
  const A = new Int32Array(n);
  const B = new Int32Array(m);
  for (let i = 0; i < n; i++) A[i] = idOf(a[start + i]);
  for (let j = 0; j < m; j++) B[j] = idOf(b[start + j]);
  const row = new Int32Array(m + 1);
  for (let i = 0; i < n; i++) {
    let diag = 0;
    const ai = A[i];
    for (let j = 1; j <= m; j++) {
      const up = row[j];
      row[j] = ai === B[j - 1] ? diag + 1 : up > row[j - 1] ? up : row[j - 1];
      diag = up;
    }
  }
  return common + row[m];
}

/** Added and removed line counts between two versions of a file. */
export function lineStats(
  type: string | undefined,
  before: string | null | undefined,
  after: string,
): { additions: number; deletions: number } {
  const afterLines = splitLines(after);
  if (type === "create" || before === null || before === undefined)
    return { additions: afterLines.length, deletions: 0 };
  const beforeLines = splitLines(before);
  if (type === "delete") return { additions: 0, deletions: beforeLines.length };
  const c = commonLines(beforeLines, afterLines);
  return { additions: Math.max(0, afterLines.length - c), deletions: Math.max(0, beforeLines.length - c) };
}
