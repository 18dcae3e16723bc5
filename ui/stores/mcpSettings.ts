// Local state of the MCP servers dialog: open or not, the latest notice, a busy flag and the log view.
import { create } from "zustand";

export interface McpSettingsState {
  open: boolean;
  busy: string | null;
  notice: { ok: boolean; text: string; at: number } | null;
  logs: { name: string; lines: string[] } | null;
  setOpen(open: boolean): void;
  setBusy(name: string | null): void;
  setNotice(n: { ok: boolean; text: string } | null): void;
  setLogs(l: McpSettingsState["logs"]): void;
}

export const useMcpSettings = create<McpSettingsState>()((set) => ({
  open: false,
  busy: null,
  notice: null,
  logs: null,
  setOpen: (open) => set({ open }),
  setBusy: (busy) => set({ busy }),
  setNotice: (n) => set({ notice: n ? { ...n, at: Date.now() } : null }),
  setLogs: (logs) => set({ logs }),
}));
