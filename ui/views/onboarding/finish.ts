// Ending the first-run wizard: the onboarding session in the chosen folder, the finish event,
// and the tour phase the demo tour continues from.
import { trackOnboardingFinished, trackSessionCreated } from "../../sync/analytics";
import { newChat, setWorkDir } from "../../sync/commands";
import { translate } from "../../stores/texts";
import { getSelectedModel, modelRowsForMode } from "../../stores/models";
import { newSessionId, useSessionStore, type SessionRecord } from "../../stores/session";
import { useUIStore } from "../../stores/ui";

export const WIZARD_STEPS = ["language", "profession", "personality", "workspace", "demo"] as const;
export type WizardStep = (typeof WIZARD_STEPS)[number];
export type TourResult = "skipped" | "completed" | "executing";

/** Makes the chosen folder the work folder of a "cowork" session: an existing one, else a new one. */
export async function openOnboardingSession(path: string): Promise<void> {
  const ui = useUIStore.getState();
  if (ui.activeMode !== "cowork") ui.setMode("cowork");
  ui.setWorkDir(path, null);
  const store = useSessionStore.getState();
  const existing = store.sessions.cowork.find((s) => s.workDir === path);
  if (existing) {
    store.setActiveSession("cowork", existing.id);
    await setWorkDir(path, existing.id).catch((e) =>
      console.warn("[OnboardingWizard] set onboarding work dir failed:", e),
    );
    return;
  }
  const row = modelRowsForMode("cowork")[0];
  const now = Date.now();
  const record: SessionRecord = {
    id: newSessionId(4),
    mode: "cowork",
    title: translate("sidebar.newSession"),
    createdAt: now,
    updatedAt: now,
    messageCount: 0,
    workDir: path,
    pinned: false,
    reasoningModel: row?.modelId ?? getSelectedModel(),
    reasoningModelLabel: row?.label ?? null,
  };
  store.addSession("cowork", record);
  store.setActiveSession("cowork", record.id);
  trackSessionCreated(record, useSessionStore.getState().sessions.cowork.length);
  await setWorkDir(path, record.id).catch((e) =>
    console.warn("[OnboardingWizard] set new onboarding work dir failed:", e),
  );
  await newChat("cowork", record.id).catch(() => undefined);
}

export async function finishOnboarding(from: WizardStep, result: TourResult): Promise<void> {
  const ui = useUIStore.getState();
  // The session is put in place at once; telling the engine its folder may wait behind a busy
  // engine, and the wizard must not stay on screen for that.
  const opening = ui.workspace?.path ? openOnboardingSession(ui.workspace.path) : Promise.resolve();
  const skipped = result === "skipped";
  trackOnboardingFinished(skipped, skipped ? WIZARD_STEPS.indexOf(from) : 4);
  useUIStore.getState().completeOnboarding();
  useUIStore.getState().setTourPhase(result);
  await opening;
}
