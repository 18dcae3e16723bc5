// Files the engine registered as artifacts, per session.
import { create } from "zustand";
import type { ArtifactRecord } from "./messages";
import { onSessionDeleted } from "./session";

export interface ArtifactState {
  artifacts: Record<string, ArtifactRecord[]>;
  setArtifacts(sessionId: string, list: ArtifactRecord[]): void;
  upsertArtifact(a: ArtifactRecord & { sessionId: string }): void;
  forgetSession(sessionId: string): void;
}

export const useArtifactStore = create<ArtifactState>()((set) => ({
  artifacts: {},
  setArtifacts: (id, list) => set((s) => ({ artifacts: { ...s.artifacts, [id]: list } })),
  upsertArtifact: (a) =>
    set((s) => {
      const list = (s.artifacts[a.sessionId] ?? []).filter((x) => x.id !== a.id);
      return { artifacts: { ...s.artifacts, [a.sessionId]: [...list, a] } };
    }),
  forgetSession: (id) =>
    set((s) => {
      const artifacts = { ...s.artifacts };
      delete artifacts[id];
      return { artifacts };
    }),
}));
onSessionDeleted((id) => useArtifactStore.getState().forgetSession(id));
