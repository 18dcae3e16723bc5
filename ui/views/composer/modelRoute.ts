import { appLogger } from "../../platform/logger";
import { applyModelRoute } from "../../sync/engineSync";
import { translate } from "../../stores/texts";
import { getSelectedModel, modelRowsForMode, setSelectedModel, type ModelRow } from "../../stores/models";
import { findSession, useSessionStore } from "../../stores/session";
import type { Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";

const log = appLogger.child({ component: "composer" });

/** Makes the engine use a model row (nothing while the routes have no base address yet). */
export async function applyModelRow(row: ModelRow): Promise<void> {
  await applyModelRoute(row);
}

/** The mode's model options, the one in use (the session's, else the last chosen) and the next. */
export function modelChoice(mode: Mode, sessionModel: string | null | undefined) {
  const rows = modelRowsForMode(mode);
  if (!rows.length) return null;
  const current = rows.find((r) => r.modelId === (sessionModel ?? getSelectedModel())) ?? rows[0];
  const other = rows[(rows.indexOf(current) + 1) % rows.length];
  return { rows, current, other };
}

/**
 * Switches the active session of a mode to the mode's other model option, for the composer's
 * button and the "model" slash action alike. On failure the previous choice comes back.
 */
export async function switchToOtherModel(mode: Mode): Promise<boolean> {
  const state = useSessionStore.getState();
  const sessionId = state.activeSessionId[mode];
  const session = sessionId ? findSession(sessionId, state) : null;
  const choice = modelChoice(mode, session?.reasoningModel);
  if (!choice) return false;
  const { other } = choice;
  const previous = {
    model: session?.reasoningModel,
    label: session?.reasoningModelLabel,
    selected: getSelectedModel(),
  };
  if (session)
    useSessionStore
      .getState()
      .updateSession(mode, session.id, { reasoningModel: other.modelId, reasoningModelLabel: other.label });
  setSelectedModel(other.modelId);
  try {
    await applyModelRow(other);
    return true;
  } catch (error) {
    log.warn("composer.model_switch.failed", "Model switch failed", { data: { error: String(error) } });
    if (session)
      useSessionStore
        .getState()
        .updateSession(mode, session.id, { reasoningModel: previous.model, reasoningModelLabel: previous.label });
    setSelectedModel(previous.selected);
    useUIStore.getState().showToast(translate("composer.modelSwitchFailed"));
    return false;
  }
}
