// Update state as the frame reads it (title-bar badge, dialog) and the two checks the frame's
// scheduler runs. The update flow itself fills the checks in.
import { create } from "zustand";

export interface UpdateState {
  updateAvailable: boolean;
  latestVersion: string | null;
  dialogOpen: boolean;
  openDialog(): void;
  cancelDialog(): void;
  /** 3 s after start: the failure notice of a previous install, then the first check. */
  startupCheck(): Promise<void>;
  /** Every 10 minutes. */
  periodicCheck(): Promise<void>;
}

export const useUpdateStore = create<UpdateState>()((set) => ({
  updateAvailable: false,
  latestVersion: null,
  dialogOpen: false,
  openDialog: () => set({ dialogOpen: true }),
  cancelDialog: () => set({ dialogOpen: false }),
  startupCheck: async () => undefined,
  periodicCheck: async () => undefined,
}));
