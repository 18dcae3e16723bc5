import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { installFakeShell } from "../../test-support/fakeShell";
import { resetBridgeForTests } from "../../transport/invoke";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { useTemplateStore } from "./store";
import { CreationBar } from "./TemplateStartCard";
import { TemplateEditor } from "./TemplateEditor";

const SESSION = "session_digest";
let shell: ReturnType<typeof installFakeShell>;
let view: Mounted;

beforeEach(async () => {
  shell = installFakeShell();
  resetBridgeForTests();
  useUIStore.setState({ language: "en", activeMode: "cowork", toast: null });
  useSessionStore.setState({
    streaming: {},
    messages: {
      [SESSION]: [{ id: "m1", role: "user", content: "Write the weekly digest. Keep it short", timestamp: 1 }],
    },
  });
  useTemplateStore.setState({
    editorOpen: false,
    editorPrefill: null,
    editingId: null,
    creationMode: "selecting",
    creationSessionId: SESSION,
    creationSelectedIds: ["m1"],
    creationError: null,
  });
  view = mountForTest();
  await view.render(
    <>
      <CreationBar sessionId={SESSION} />
      <TemplateEditor />
    </>,
  );
});
afterEach(() => {
  view.unmount();
  document.body.innerHTML = "";
});

const editorNotice = () => document.querySelector('[data-testid="template-editor-error"]')?.textContent ?? null;

describe("a template made from a conversation", () => {
  it("opens with a notice in the editor when the model gave no draft", async () => {
    shell.responders.send_message = () => {
      throw new Error("model unavailable");
    };
    const confirm = document.querySelector<HTMLButtonElement>('[data-testid="template-creation-confirm"]')!;
    await act(async () => confirm.click());
    await act(async () => undefined);
    expect(useTemplateStore.getState().editorOpen).toBe(true);
    expect((document.querySelector('[data-testid="template-editor-title"]') as HTMLInputElement).value).toBe(
      "Write the weekly digest",
    );
    expect(editorNotice()).toBe(
      "The model could not draft the template; the form starts from your first message instead.",
    );
    expect(useTemplateStore.getState().editorPrefill).not.toHaveProperty("draftFailed");
  });

  it("opens without a notice when the model drafted it", async () => {
    act(() => useTemplateStore.getState().openCreateEditor({ title: "Digest", prompt: "Write ${notes}" }));
    expect(editorNotice()).toBeNull();
  });
});
