// Pending permission requests and questions from the engine, answered by the approval bars.
import { create } from "zustand";
import { onSessionDeleted } from "./session";

export interface PermissionRequest { id: string; sessionId: string; toolName?: string; description?: string; args?: unknown; traceId?: string; [k: string]: unknown }
export interface QuestionRequest { id: string; sessionId?: string; questions: unknown[]; timestamp: number; sourceTool: "AskUserQuestion"; allowFreeText: boolean; legacyQuestion?: string }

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
  clearQuestionsForSession: (id) => set((s) => ({ pendingQuestions: s.pendingQuestions.filter((q) => q.sessionId !== id) })),
  clearSession: (id) =>
    set((s) => ({
      pendingPermissions: s.pendingPermissions.filter((p) => p.sessionId !== id),
      pendingQuestions: s.pendingQuestions.filter((q) => q.sessionId !== id),
    })),
  clearAll: () => set({ pendingPermissions: [], pendingQuestions: [] }),
}));
onSessionDeleted((id) => useApprovalStore.getState().clearSession(id));
