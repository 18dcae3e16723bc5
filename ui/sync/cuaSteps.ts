// Computer-use step text in the token stream of the local provider: "Brain Step n/m" lines set
// the progress and the step lines instead of landing in the answer.
import { recordStep } from "./analytics";
import { appLogger } from "../platform/logger";
import { findSession, findSessionMode, isComputerUseName, useSessionStore } from "../stores/session";
import { useToolsStore } from "../stores/tools";
import { useUIStore } from "../stores/ui";
import { flushAllStepLines, flushExecutedStepLines } from "./turn";
import { turnState } from "./turnState";

const log = appLogger.child({ component: "useSidecar" });
const STEP = /\bBrain\s+Step\s+(\d+)\s*\/\s*(\d+)/i;
const CUA_END = /\bCUA\**\s*\**\s*(?:success|failed|stopped|aborted|error)\b/i;

export interface ParsedStep {
  mode: "local";
  step: number;
  max_steps: number;
  analysis: string;
  next_goal: string;
}

export const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

/** The step a progress text reports, or null when it is not a "Brain Step n/m" text. */
export function parseBrainStep(text: string): ParsedStep | null {
  const t = collapse(text);
  const m = STEP.exec(t);
  if (!m) return null;
  const step = Number(m[1]);
  const max = Number(m[2]);
  if (!(step >= 1 && max >= 1)) return null;
  const a = /Analysis:\s*(.*?)(?:\s*🎯?\s*Next Goal:|$)/i.exec(t);
  const g = /Next Goal:\s*(.*)$/i.exec(t);
  return { mode: "local", step, max_steps: max, analysis: a?.[1].trim() ?? "", next_goal: g?.[1].trim() ?? "" };
}

function stepKey(line: string): string {
  const m = STEP.exec(line);
  return m ? `step:${m[1]}/${m[2]}` : line;
}

/** Adds a step line: the same step's longer text replaces the current one, a new step moves it on. */
export function addStepLine(sessionId: string, text: string): void {
  const line = collapse(text);
  if (!line) return;
  const entry = turnState.stepProgressLines.get(sessionId) ?? { current: "", executed: [] };
  if (entry.current && stepKey(entry.current) === stepKey(line)) {
    if (line.length > entry.current.length) entry.current = line;
  } else {
    if (entry.current) entry.executed.push(entry.current);
    entry.current = line;
  }
  turnState.stepProgressLines.set(sessionId, entry);
  flushExecutedStepLines(sessionId);
}

function isLocalComputerUseTurn(sessionId: string): boolean {
  const session = findSession(sessionId);
  const provider = session?.cuaProvider ?? useUIStore.getState().cuaProvider;
  if (provider !== "local") return false;
  if (findSessionMode(sessionId) === "cua") return true;
  const stream = useSessionStore.getState().streaming[sessionId];
  return !!stream?.toolCalls.some((c) => isComputerUseName(c.name));
}

/**
 * Handles a token of a local computer-use turn that carries step text. Returns true when the
 * token was consumed (it is then not appended to the answer).
 */
export function handleComputerUseToken(sessionId: string, text: string): boolean {
  if (!text || !isLocalComputerUseTurn(sessionId)) return false;
  if (CUA_END.test(text)) {
    flushAllStepLines(sessionId, true);
    return false;
  }
  const step = parseBrainStep(text);
  if (!step) return false;
  log.debug("cua.step.progress", "Computer-use step", { sessionId, data: step });
  recordStep(sessionId, step);
  useToolsStore.getState().setCuaProgress(collapse(text));
  addStepLine(sessionId, text);
  return true;
}
