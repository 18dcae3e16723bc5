import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { lookupText } from "../../platform/i18n";
import { useUIStore } from "../../stores/ui";
import { handleSessionList } from "../../sync/sessionLoad";
import type { Received } from "../../sync/routeTypes";
import { ResumeDialog } from "./Overlays";

const HERE = "/home/u/project";
const ELSEWHERE = "/home/u/other";
const t = (k: string, vars?: Record<string, string>) => lookupText("en", k, vars);

let view: Mounted;
let shell: ReturnType<typeof installFakeShell>;
const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`);
const click = (el: Element | null) => act(async () => (el as HTMLElement).click());
const pickTitled = (title: string) =>
  click([...document.querySelectorAll(".resume-item")].find((b) => b.textContent?.includes(title)) ?? null);
const loads = () => shell.calls("load_session").map((c) => c.args.sessionId);
const question = () => byTestId("resume-other-dir-confirm");

beforeEach(async () => {
  shell = installFakeShell();
  useUIStore.setState({ language: "en", activeMode: "code", workDir: HERE, resumeModal: null });
  view = mountForTest();
  await view.render(<ResumeDialog />);
  await act(async () =>
    handleSessionList({
      scopeWorkDir: HERE,
      includeAll: true,
      sessions: [
        { id: "s-here", mode: "code", title: "Here", workDir: HERE, updatedAt: 1, messageCount: 2 },
        { id: "s-away", mode: "code", title: "Away", workDir: ELSEWHERE, updatedAt: 2, messageCount: 3 },
      ],
    } as unknown as Received<"sessionList">),
  );
});
afterEach(() => {
  view.unmount();
  useUIStore.setState({ resumeModal: null });
  vi.restoreAllMocks();
});

describe("resuming a session from another folder", () => {
  const pressCancel = () => click(byTestId("resume-other-dir-confirm-cancel"));
  const pressEscape = () =>
    act(async () => {
      question()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });

  it.each([
    ["Cancel", pressCancel],
    ["Escape", pressEscape],
  ])("asks in the app's own dialog: %s loads nothing, OK loads it and closes the list", async (_, decline) => {
    const browserConfirm = vi.spyOn(window, "confirm").mockReturnValue(false);

    await pickTitled("Away");
    expect(question()?.textContent).toContain(t("resume.otherDirConfirm", { dir: ELSEWHERE }));
    await decline();
    expect(question()).toBeNull();
    expect(loads()).toEqual([]);
    expect(useUIStore.getState().resumeModal).not.toBeNull();

    await pickTitled("Away");
    await click(byTestId("resume-other-dir-confirm-confirm"));
    expect(question()).toBeNull();
    expect(loads()).toEqual(["s-away"]);
    expect(useUIStore.getState().resumeModal).toBeNull();
    expect(browserConfirm).not.toHaveBeenCalled();
  });

  it("a question left open is not asked again when the list closes another way and opens again", async () => {
    await pickTitled("Away");
    expect(question()).not.toBeNull();
    // Closed from outside (the composer's resume command, a new list) while the question waits.
    await act(async () => useUIStore.getState().closeResumeModal());
    await act(async () =>
      handleSessionList({
        scopeWorkDir: HERE,
        includeAll: true,
        sessions: [{ id: "s-new", mode: "code", title: "New", workDir: HERE, updatedAt: 3, messageCount: 1 }],
      } as unknown as Received<"sessionList">),
    );
    expect(byTestId("resume-other-dir-confirm")).toBeNull();
    expect(loads()).toEqual([]);
  });

  it("loads a session of the current folder without asking", async () => {
    await pickTitled("Here");
    expect(question()).toBeNull();
    expect(loads()).toEqual(["s-here"]);
    expect(useUIStore.getState().resumeModal).toBeNull();
  });
});
