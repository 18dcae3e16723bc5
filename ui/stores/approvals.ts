// Pending permission requests and questions from the engine, answered by the approval bars.
import { create } from "zustand";
import { onSessionDeleted } from "./session";
import { asObject } from "../platform/json";
import type { QuestionInput } from "../transport/generated/events";

export interface PermissionRequest {
  id: string;
  sessionId: string;
  toolName?: string;
  description?: string;
  args?: unknown;
  traceId?: string | null;
  /** Asked before every such call: the answer reaches this one call, so no "Always" is offered. */
  oneTime?: boolean;
  [k: string]: unknown;
}
export interface QuestionRequest {
  id: string;
  sessionId?: string;
  questions: Question[];
  timestamp: number;
  sourceTool: "AskUserQuestion";
  allowFreeText: boolean;
  legacyQuestion?: string;
}

export interface ApprovalState {
  pendingPermissions: PermissionRequest[];
  pendingQuestions: QuestionRequest[];
  addPermission(p: PermissionRequest): void;
  addQuestion(q: QuestionRequest): void;
  clearQuestionsForSession(sessionId: string): void;
  clearSession(sessionId: string): void;
  clearAll(): void;
}

export const useApprovalStore = create<ApprovalState>()((set) => ({
  pendingPermissions: [],
  pendingQuestions: [],
  addPermission: (p) => set((s) => ({ pendingPermissions: [...s.pendingPermissions.filter((x) => x.id !== p.id), p] })),
  addQuestion: (q) => set((s) => ({ pendingQuestions: [...s.pendingQuestions.filter((x) => x.id !== q.id), q] })),
  clearQuestionsForSession: (id) =>
    set((s) => ({ pendingQuestions: s.pendingQuestions.filter((q) => q.sessionId !== id) })),
  clearSession: (id) =>
    set((s) => ({
      pendingPermissions: s.pendingPermissions.filter((p) => p.sessionId !== id),
      pendingQuestions: s.pendingQuestions.filter((q) => q.sessionId !== id),
    })),
  clearAll: () => set({ pendingPermissions: [], pendingQuestions: [] }),
}));
onSessionDeleted((id) => useApprovalStore.getState().clearSession(id));

export interface QuestionOption {
  label: string;
  description?: string;
  preview?: string;
}
/** The engine's question with its options normalised (a preview each, a single choice unmarked). */
export interface Question extends Omit<QuestionInput, "options" | "multiSelect"> {
  options: QuestionOption[];
  multiSelect?: true;
}

function normalizeOptions(raw: unknown): QuestionOption[] {
  const items = Array.isArray(raw) ? raw : typeof raw === "string" ? raw.split(",") : [];
  const out: QuestionOption[] = [];
  for (const item of items) {
    if (typeof item === "string") {
      if (item.trim()) out.push({ label: item.trim() });
    } else if (item && typeof item === "object") {
      const o = item as Record<string, unknown>;
      const label = typeof o.label === "string" ? o.label.trim() : "";
      if (!label) continue;
      const opt: QuestionOption = { label };
      if (typeof o.description === "string") opt.description = o.description;
      if (typeof o.preview === "string" && o.preview) opt.preview = o.preview;
      out.push(opt);
    }
  }
  return out;
}

/** A question request from the engine in the page's form, or null when it has no usable question. */
export function normalizeQuestionRequest(p: Record<string, unknown>, sessionId?: string): QuestionRequest | null {
  const id = typeof p.id === "string" ? p.id.trim() : "";
  if (!id) return null;
  let questions: Question[] = [];
  if (Array.isArray(p.questions)) {
    questions = p.questions.flatMap((q, i) => {
      const o = asObject(q);
      const question = typeof o.question === "string" ? o.question.trim() : "";
      if (!question) return [];
      const header = typeof o.header === "string" && o.header.trim() ? o.header.trim() : `Question ${i + 1}`;
      return [
        {
          question,
          header,
          options: normalizeOptions(o.options),
          ...(o.multiSelect === true ? { multiSelect: true as const } : {}),
        },
      ];
    });
  }
  const legacy = typeof p.question === "string" ? p.question.trim() : "";
  if (!questions.length && legacy) {
    questions = [
      {
        question: legacy,
        header: "Question",
        options: normalizeOptions(p.options),
        ...(p.multiSelect === true ? { multiSelect: true as const } : {}),
      },
    ];
  }
  if (!questions.length) return null;
  const ts = [p.createdAt, p.timestamp].find((v) => typeof v === "number" && Number.isFinite(v)) as number | undefined;
  const sid = typeof p.sessionId === "string" && p.sessionId.trim() ? p.sessionId.trim() : sessionId;
  return {
    id,
    questions,
    timestamp: ts ?? Date.now(),
    sourceTool: "AskUserQuestion",
    allowFreeText: p.allowFreeText !== false,
    ...(sid ? { sessionId: sid } : {}),
    ...(legacy ? { legacyQuestion: legacy } : {}),
  };
}
