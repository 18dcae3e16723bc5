// What the computer-use panel shows of a run: brain steps, screenshots and plan steps, each
// checked before it reaches the screen or the engine.
import { text } from "../platform/json";

export interface BrainStep {
  step: number;
  max_steps: number;
  analysis: string;
  step_evaluate: string;
  next_goal: string;
  sop_check?: string;
  memory_compacted: boolean;
  memory_digest?: string;
  ask_human?: string;
  mode?: "general" | "fast";
}

function positiveInt(v: unknown): number | null {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN;
  return Number.isInteger(n) && n > 0 ? n : null;
}

const optText = (v: unknown) => (typeof v === "string" && v ? v : undefined);

/** One step update as shown; an update without a positive step and step count is dropped. */
export function normalizeBrainStep(v: unknown): BrainStep | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const step = positiveInt(o.step);
  const max = positiveInt(o.max_steps);
  if (step === null || max === null) return null;
  return {
    step,
    max_steps: max,
    analysis: text(o.analysis),
    step_evaluate: text(o.step_evaluate) || "Unknown",
    next_goal: text(o.next_goal),
    sop_check: optText(o.sop_check),
    memory_compacted: o.memory_compacted === true,
    memory_digest: optText(o.memory_digest),
    ask_human: optText(o.ask_human),
    mode: o.mode === "general" || o.mode === "fast" ? o.mode : undefined,
  };
}

/** Step updates written into a result text as "Brain Step n/m" blocks. */
export function parseBrainSteps(output: string): BrainStep[] {
  const re = /Brain\s*Step\s*(\d+)\/(\d+)/g;
  const starts = [...output.matchAll(re)];
  return starts.flatMap((m) => {
    const rest = output.slice(m.index);
    const analysis = /Analysis:\s*([\s\S]*?)(?=\s+Next Goal:|\n|$)/.exec(rest)?.[1] ?? "";
    const next = /Next Goal:([^\n]*)/.exec(rest)?.[1]?.trim() ?? "";
    const verdict = /(success|failed|unknown)/i.exec(rest)?.[1] ?? "Unknown";
    const s = normalizeBrainStep({
      step: Number(m[1]),
      max_steps: Number(m[2]),
      analysis,
      next_goal: next,
      step_evaluate: verdict,
    });
    return s ? [s] : [];
  });
}

export function stepsOf(output: string, metadata: Record<string, unknown> | undefined): BrainStep[] {
  const updates = metadata?.cuaBrainUpdates;
  if (Array.isArray(updates)) {
    const list = updates.map(normalizeBrainStep).filter((s): s is BrainStep => s !== null);
    if (list.length) return list;
  }
  return parseBrainSteps(output);
}

export function verdictOf(stepEvaluate: string): { mark: string; label: string } {
  const v = stepEvaluate.toLowerCase();
  if (v.includes("success")) return { mark: "✅", label: "Success" };
  if (v.includes("failed")) return { mark: "❌", label: "Failed" };
  return { mark: "🤷", label: stepEvaluate || "Unknown" };
}

/**
 * A screenshot address the page may load: web addresses, inline images and our own origin's
 * paths. Anything else (file:, javascript:, other schemes) is never put into an img.
 */
export function safeScreenshotSrc(src: unknown): string | null {
  if (typeof src !== "string") return null;
  const s = src.trim();
  if (/^https?:\/\//i.test(s) || /^data:image\//i.test(s)) return s;
  if (s.startsWith("/") && !s.startsWith("//")) return s;
  return null;
}

/** The steps of a proposed plan: its own list, else the plan text's lines without their numbering. */
export function planStepsOf(steps: string[], plan: string): string[] {
  const own = steps.map((s) => s.trim()).filter(Boolean);
  if (own.length) return own;
  const lines = plan
    .split("\n")
    .map((l) => l.replace(/^\s*(?:\d+\s*[.)]|[-*])\s*/, "").trim())
    .filter(Boolean);
  return lines.length ? lines : [""];
}

/**
 * The edited plan as the engine receives it: numbered lines of the non-empty steps, so the
 * engine follows what the user approved rather than what it proposed.
 */
export function numberedPlan(steps: string[]): string {
  return steps
    .map((s) => s.trim())
    .filter(Boolean)
    .map((s, i) => `${i + 1}. ${s}`)
    .join("\n");
}
