import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { lookupText } from "../../platform/i18n";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { resetBridgeForTests } from "../../transport/invoke";
import { Composer } from "./Composer";
import { switchWorkspace } from "./workdir";

let view: Mounted;
let shell: ReturnType<typeof installFakeShell>;
const input = () => view.host.querySelector<HTMLTextAreaElement>('[data-testid="composer-input"]')!;

async function type(text: string) {
  await act(async () => {
    const el = input();
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const pressEnter = () =>
  act(async () => {
    input().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  });

beforeEach(async () => {
  shell = installFakeShell({ pick_native_directory: () => "/home/user/reports" });
  resetBridgeForTests();
  localStorage.clear();
  useUIStore.setState({ activeMode: "cowork", workDir: null, workDirSelectorOpen: false, language: "en", toast: null });
  useSessionStore.setState({
    streaming: {},
    messages: {},
    sessions: { chat: [], cowork: [], code: [], cua: [] },
    activeSessionId: { chat: null, cowork: null, code: null, cua: null },
  });
  view = mountForTest();
  await view.render(<Composer />);
});
afterEach(() => view.unmount());

describe("Work mode without a folder", () => {
  it("Enter keeps the message, says why it was not sent, and the message is still there once a folder is chosen", async () => {
    await type("Summarise the folder");
    await pressEnter();
    expect(shell.calls("send_message")).toHaveLength(0);
    expect(useUIStore.getState().workDirSelectorOpen).toBe(true);
    expect(useUIStore.getState().toast?.message).toBe(lookupText("en", "composer.needsFolder"));
    expect(input().value).toBe("Summarise the folder");

    await act(() => switchWorkspace("/home/user/reports"));
    expect(useSessionStore.getState().activeSessionId.cowork).not.toBeNull();
    expect(input().value).toBe("Summarise the folder");

    await pressEnter();
    const sent = shell.calls("send_message");
    expect(sent.map((c) => c.args.message)).toEqual(["Summarise the folder"]);
    expect(sent[0].args.sessionId).toBe(useSessionStore.getState().activeSessionId.cowork);
  });
});
