// Choosing the work folder of the workspace modes: recent folders or a new one from the picker.
import { trackSessionCreated } from "../../sync/analytics";
import { appLogger } from "../../platform/logger";
import { newChat, setWorkDir } from "../../sync/commands";
import { invokeCommand } from "../../transport/invoke";
import { shellHelpers, shellInvoke } from "../../transport/shell";
import { translate } from "../../stores/texts";
import { getSelectedModel, modelRowsForMode, type ModelRow } from "../../stores/models";
import {
  findSession,
  newSessionId,
  reusableEmptySession,
  useSessionStore,
  type SessionRecord,
} from "../../stores/session";
import type { Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";
import { modelChoice } from "./modelRoute";

const log = appLogger.child({ component: "composer" });
let pickerRunning = false;

/**
 * The model the composer shows while nothing has been sent in the active session (or there is none):
 * a folder picked before the first message must not undo that choice. Null once the session holds
 * messages, so that a later folder starts from the defaults.
 */
function choiceBeforeFirstMessage(mode: Mode): ModelRow | null {
  const store = useSessionStore.getState();
  const activeId = store.activeSessionId[mode];
  const active = activeId ? findSession(activeId, store) : null;
  if (active && (active.messageCount || (store.messages[active.id] ?? []).length)) return null;
  return modelChoice(mode, active?.reasoningModel)?.current ?? null;
}

/**
 * Switches to a folder: a different folder gets a session of its own, an empty one it already has or
 * else a new one, so that going back and forth between folders does not pile up empty sessions.
 */
export async function switchWorkspace(dir: string): Promise<void> {
  const ui = useUIStore.getState();
  const mode = ui.activeMode;
  if (dir === ui.workDir) return;
  if (mode !== "cowork" && mode !== "code") {
    ui.setWorkDir(dir, null);
    return;
  }
  const carried = choiceBeforeFirstMessage(mode);
  let id = reusableEmptySession(mode, dir)?.id;
  if (id && carried)
    useSessionStore
      .getState()
      .updateSession(mode, id, { reasoningModel: carried.modelId, reasoningModelLabel: carried.label });
  if (!id) {
    const row = carried ?? modelRowsForMode(mode)[0];
    id = newSessionId(8);
    const record: SessionRecord = {
      id,
      mode,
      title: translate("sidebar.newSession"),
      createdAt: Date.now(),
      updatedAt: Date.now(),
      messageCount: 0,
      workDir: dir,
      pinned: false,
      reasoningModel: row?.modelId ?? getSelectedModel(),
      reasoningModelLabel: row?.label ?? null,
    };
    useSessionStore.getState().addSession(mode, record);
    trackSessionCreated(record, useSessionStore.getState().sessions[mode].length);
  }
  useSessionStore.getState().setActiveSession(mode, id);
  ui.setWorkDir(dir, null);
  await newChat(mode, id).catch((e) =>
    log.warn("composer.workdir.new_chat_failed", "new_chat failed", { data: { error: String(e) } }),
  );
  await setWorkDir(dir, id).catch((e) =>
    log.warn("composer.workdir.sync_failed", "set_work_dir failed", { data: { error: String(e) } }),
  );
  window.dispatchEvent(new Event("halvon:focus-composer"));
}

/** Runs the native folder picker (one at a time) and switches to the chosen folder. */
export async function pickNewWorkDir(): Promise<void> {
  if (pickerRunning) return;
  pickerRunning = true;
  try {
    let picked: unknown;
    try {
      picked = await shellInvoke("pick_native_directory", { language: useUIStore.getState().language });
    } catch {
      picked = undefined;
    }
    if (picked === null) return;
    if (typeof picked !== "string") {
      const fallback = await shellHelpers()?.dialog?.open?.({ directory: true, multiple: false });
      if (typeof fallback !== "string") return;
      picked = fallback;
      await invokeCommand("renderer_fs_allow_paths", { items: [{ path: fallback, recursive: true }] }).catch(
        () => undefined,
      );
    }
    if (typeof picked === "string" && picked.trim()) await switchWorkspace(picked.trim());
  } catch (error) {
    log.warn("composer.workdir.pick_failed", "Folder picker failed", { data: { error: String(error) } });
  } finally {
    setTimeout(() => {
      pickerRunning = false;
    }, 700);
  }
}
