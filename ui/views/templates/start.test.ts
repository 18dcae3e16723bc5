// A session made for a template is named after the template, and keeps that name when the engine
// later names the session after its first message.
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { resetRouterForTests, routeEvent } from "../../sync/router";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import type { TemplateRecord } from "./format";
import { openTemplateDraft, startTemplate } from "./start";

const review: TemplateRecord = {
  id: "tpl-code-review",
  title: "Code review",
  description: "",
  source: "public",
  origin: "marketplace",
  inputs: [],
  sections: { input: "", process: "", output: "" },
  prompt: "Review the uncommitted changes in the working folder.",
  attachments: [],
};

beforeEach(() => {
  installFakeShell();
  resetRouterForTests();
  useUIStore.setState({ activeMode: "cowork", workDir: null });
  useSessionStore.setState({
    sessions: { chat: [], cowork: [], code: [], cua: [] },
    streaming: {},
    messages: {},
    activeSessionId: { chat: null, cowork: null, code: null, cua: null },
  });
});

const titleOf = (id: string) => useSessionStore.getState().sessions.cowork.find((s) => s.id === id)?.title;

async function started(via: "direct" | "form"): Promise<string> {
  if (via === "direct") {
    const r = await startTemplate(review, {}, { forceNewSession: true });
    if (!r.ok) throw new Error(r.reason);
    return r.sessionId;
  }
  const draft = await openTemplateDraft(review);
  if (!draft.ok) throw new Error(draft.reason);
  const r = await startTemplate(review, {}, { targetSessionId: draft.sessionId });
  if (!r.ok) throw new Error(r.reason);
  return r.sessionId;
}

describe("the title of a template's session", () => {
  it.each(["direct", "form"] as const)(
    "started %s, it outlives the engine's title from the first message",
    async (via) => {
      const id = await started(via);
      expect(useSessionStore.getState().activeSessionId.cowork).toBe(id);
      expect(titleOf(id)).toBe("Code review");
      // The engine names an untitled session after its first message when the first turn ends.
      routeEvent("sessionTitle", { sessionId: id, title: "Review the uncommitted changes in the" });
      expect(titleOf(id)).toBe("Code review");
    },
  );

  it("still takes a name the user gives it, before or after the start", async () => {
    const later = await started("direct");
    useSessionStore.getState().renameSession("cowork", later, "My review");
    expect(titleOf(later)).toBe("My review");

    const draft = await openTemplateDraft(review);
    if (!draft.ok) throw new Error(draft.reason);
    useSessionStore.getState().renameSession("cowork", draft.sessionId, "Before the form");
    expect(await startTemplate(review, {}, { targetSessionId: draft.sessionId })).toMatchObject({ ok: true });
    expect(titleOf(draft.sessionId)).toBe("Before the form");
  });
});
