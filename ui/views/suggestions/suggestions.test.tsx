import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { installFakeShell } from "../../test-support/fakeShell";
import { resetRouterForTests, routeEvent } from "../../sync/router";
import { useSessionStore } from "../../stores/session";
import { EMPTY_ENTRY, useSuggestionStore, useTourTaskStore, workspaceKey } from "../../stores/suggestions";
import { useUIStore } from "../../stores/ui";
import { isDossierStale, SuggestionsStrip } from "./SuggestionsStrip";
import { toggleWorkspaceSuggestions } from "./deepSuggest";

const WS = "/home/u/work";
const action = (n: number) => ({
  id: `s.${n}`,
  icon: "📊",
  title: `Task ${n}`,
  description: `About ${n}`,
  prompt: `Please do ${n}`,
  capability_tags: ["xlsx"],
});
let shell: ReturnType<typeof installFakeShell>;

beforeEach(() => {
  shell = installFakeShell();
  resetRouterForTests();
  useSuggestionStore.setState({
    byWorkspace: {},
    visible: false,
    visibleKey: null,
    dismissedKeys: {},
    refreshCounter: 0,
  });
  useTourTaskStore.setState({ tasks: [], loading: false, error: null, pendingRequestId: null });
  useSessionStore.setState({ activeSessionId: { chat: null, cowork: null, code: null, cua: null } });
  useUIStore.setState({
    activeMode: "cowork",
    workDir: WS,
    onboarded: true,
    tourPhase: "completed",
    autoSuggestionsByWorkspace: {},
    prefillPrompt: null,
  });
});

const entry = (key: string) => useSuggestionStore.getState().byWorkspace[key] ?? EMPTY_ENTRY;

describe("engine answers", () => {
  it("only the answer of the latest request updates the workspace", () => {
    const key = workspaceKey(WS, "cowork");
    useSuggestionStore.getState().setLoading(key, "sa_1");
    useSuggestionStore.getState().setLoading(key, "sa_2");
    routeEvent("actionsSuggested", { requestId: "sa_1", ok: true, workspace: WS, suggestions: [action(1)] });
    expect(entry(key).loading).toBe(true);
    routeEvent("actionsSuggested", { requestId: "sa_2", ok: true, workspace: WS, suggestions: [action(2)] });
    expect(entry(key).suggestions.map((s) => s.id)).toEqual(["s.2"]);
    routeEvent("actionsSuggested", { requestId: null, ok: false, workspace: WS, error: "" });
    expect(entry(key)).toMatchObject({ error: "failed", suggestions: [action(2)] });
  });

  it("a deep result fills both modes of the workspace and shows the strip for the current one", () => {
    routeEvent("deepSuggestionsReady", {
      ok: true,
      mode: "code",
      workspace: WS,
      suggestions: [action(1)],
      dossierMtime: 5,
    });
    for (const mode of ["cowork", "code"])
      expect(entry(workspaceKey(WS, mode))).toMatchObject({ deep: true, dossierMtime: 5 });
    expect(useSuggestionStore.getState()).toMatchObject({ visible: true, visibleKey: workspaceKey(WS, "cowork") });
  });

  it("tour tasks of another request are ignored; a failure keeps its reason", () => {
    useTourTaskStore.getState().setLoading(true, "tour_2");
    routeEvent("tourTasksSuggested", { requestId: "tour_1", ok: true, tasks: [action(1)] });
    expect(useTourTaskStore.getState().tasks).toEqual([]);
    routeEvent("tourTasksSuggested", { requestId: "tour_2", ok: false, error: "time-out" });
    expect(useTourTaskStore.getState()).toMatchObject({ error: "time-out", loading: false });
  });

  it.each([
    { age: 31, deep: false, stale: true },
    { age: 29, deep: false, stale: false },
    { age: 31, deep: true, stale: false },
  ])("a dossier $age days old (deep: $deep) is stale: $stale", ({ age, deep, stale }) => {
    expect(isDossierStale(Date.now() - age * 86_400_000, deep)).toBe(stale);
  });
});

describe("the strip", () => {
  let view: Mounted;
  let host: HTMLElement;
  beforeEach(() => {
    view = mountForTest();
    host = view.host;
  });
  afterEach(() => {
    view.unmount();
  });

  it("asks for suggestions once switched on, and a picked card fills the composer without sending", async () => {
    await view.render(<SuggestionsStrip />);
    expect(host.querySelector("[data-testid=suggestions-strip]")).toBeNull();
    await act(async () => toggleWorkspaceSuggestions());
    const ask = shell.invokes.find((i) => i.cmd === "suggest_actions");
    expect(ask?.args).toMatchObject({ workspace: WS, mode: "cowork", count: 6, force: false });
    await act(async () =>
      routeEvent("actionsSuggested", {
        requestId: ask?.args.requestId,
        ok: true,
        workspace: WS,
        mode: "cowork",
        suggestions: [1, 2, 3, 4].map(action),
      }),
    );
    const cards = host.querySelectorAll<HTMLButtonElement>("[data-testid=suggestion-card]");
    expect(cards.length).toBe(3);
    await act(async () => cards[1].click());
    expect(useUIStore.getState().prefillPrompt).toEqual({ text: "Please do 2", autoSend: false, origin: "launcher" });
    expect(host.querySelector("[data-testid=suggestions-strip]")).toBeNull();
  });

  it("dismissing one workspace leaves another's strip alone", async () => {
    await view.render(<SuggestionsStrip />);
    await act(async () => toggleWorkspaceSuggestions());
    await act(async () => (host.querySelector("[data-testid=suggestions-close]") as HTMLButtonElement).click());
    expect(useSuggestionStore.getState().dismissedKeys).toEqual({ [workspaceKey(WS, "cowork")]: true });
    await act(async () => useUIStore.setState({ workDir: "/home/u/other" }));
    await act(async () => toggleWorkspaceSuggestions());
    expect(host.querySelector("[data-testid=suggestions-strip]")).not.toBeNull();
  });
});
