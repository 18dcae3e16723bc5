// Update state as the frame reads it (title bar badge and dialog); the update issue fills it.
import { create } from "zustand";

export interface UpdateState {
  updateAvailable: boolean;
  latestVersion: string | null;
  dialogOpen: boolean;
  openDialog(): void;
  cancelDialog(): void;
}

export const useUpdateStore = create<UpdateState>()((set) => ({
  updateAvailable: false,
  latestVersion: null,
  dialogOpen: false,
  openDialog: () => set({ dialogOpen: true }),
  cancelDialog: () => set({ dialogOpen: false }),
}));
