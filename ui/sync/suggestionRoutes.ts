// Engine answers for the suggestion strip and the demo tour's tasks, and computer-use screenshots.
import { translate } from "../stores/texts";
import { currentWorkspaceKey } from "../stores/suggestionWorkspace";
import { normalizeActions, useSuggestionStore, useTourTaskStore, workspaceKey } from "../stores/suggestions";
import { useUIStore } from "../stores/ui";
import { useCuaShotStore } from "../stores/cuaShots";
import { str, type Received, type RouteTable } from "./routeTypes";

const mtime = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

function actionsSuggested(p: Received<"actionsSuggested">): void {
  const mode = str(p.mode) || "cowork";
  const key = workspaceKey(str(p.workspace) || null, mode);
  const store = useSuggestionStore.getState();
  const list = normalizeActions(p.suggestions);
  const requestId = str(p.requestId) || null;
  if (p.ok === true && list.length > 0) {
    if (p.deep === true) store.setDeepResult(key, list, mtime(p.dossierMtime));
    else store.setSuccess(key, requestId, list, mtime(p.dossierMtime));
  } else store.setError(key, requestId, str(p.error) || "failed");
}

function deepSuggestionsReady(p: Received<"deepSuggestionsReady">): void {
  const list = normalizeActions(p.suggestions);
  if (p.ok !== true || list.length === 0) return;
  const mode = str(p.mode) === "code" ? "code" : "cowork";
  const other = mode === "code" ? "cowork" : "code";
  const dir = str(p.workspace) || null;
  const keys = [workspaceKey(dir, mode), workspaceKey(dir, other)];
  const store = useSuggestionStore.getState();
  for (const k of keys) store.setDeepResult(k, list, mtime(p.dossierMtime));
  const active = useUIStore.getState().activeMode;
  if (active !== "cowork" && active !== "code") return;
  const current = currentWorkspaceKey(active);
  if (keys.includes(current)) {
    store.show(current);
    useUIStore.getState().showToast(translate("deepSuggest.toastDone"));
  }
}

function tourTasksSuggested(p: Received<"tourTasksSuggested">): void {
  const tour = useTourTaskStore.getState();
  const requestId = str(p.requestId);
  if (tour.pendingRequestId && tour.pendingRequestId !== requestId) return;
  const tasks = normalizeActions(p.tasks);
  if (p.ok === true && tasks.length > 0) tour.setTasks(tasks);
  else tour.setError(str(p.error) || "failed");
}

// Only images the panel may show are kept (see views/cua for the same rule at display time).
function cuaScreenshot(p: Received<"cuaScreenshot">): void {
  const id = str(p.toolCallId);
  const image = str(p.image);
  if (id && image.startsWith("data:image/")) useCuaShotStore.getState().add(id, image);
}

export const SUGGESTION_ROUTES = {
  cuaScreenshot: { fence: true, run: cuaScreenshot },
  actionsSuggested: { run: actionsSuggested },
  deepSuggestionsReady: { run: deepSuggestionsReady },
  tourTasksSuggested: { run: tourTasksSuggested },
} satisfies RouteTable;
