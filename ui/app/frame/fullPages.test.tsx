import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { installFakeShell } from "../../test-support/fakeShell";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { useAccountPagesStore } from "../../views/accountPages/AccountPages";
import { useTemplateStore } from "../../views/templates/store";
import { useOneFullPage } from "./fullPages";

function Host() {
  useOneFullPage();
  return null;
}

const shown = () => ({
  center: useUIStore.getState().notificationCenterOpen,
  account: useAccountPagesStore.getState().page,
  templates: useTemplateStore.getState().showTemplateSpace,
});

const actions: Record<string, () => void> = {
  templates: () => useTemplateStore.getState().openTemplateSpace(),
  center: () => useUIStore.getState().openNotificationCenter(),
  credits: () => useAccountPagesStore.getState().open("credits"),
  feedback: () => useAccountPagesStore.getState().open("feedback"),
  newSession: () => useSessionStore.getState().setActiveSession("chat", "s-new"),
};

let view: Mounted;
beforeEach(async () => {
  installFakeShell();
  useUIStore.setState({ notificationCenterOpen: false });
  useAccountPagesStore.setState({ page: null });
  useTemplateStore.setState({ showTemplateSpace: false, previousCoworkSessionId: null });
  view = mountForTest();
  await view.render(<Host />);
});
afterEach(() => view.unmount());

describe("the main area's full pages", () => {
  it.each([
    ["the centre over a template page", ["templates", "center"], { center: true, account: null, templates: false }],
    [
      "credits while the centre is open",
      ["center", "credits"],
      { center: false, account: "credits", templates: false },
    ],
    ["the template space over credits", ["credits", "templates"], { center: false, account: null, templates: true }],
    [
      "a new session over the feedback page",
      ["feedback", "newSession"],
      { center: false, account: null, templates: false },
    ],
    ["a new session over the centre", ["center", "newSession"], { center: false, account: null, templates: false }],
  ])("%s: the page opened last is shown", (_name, steps, want) => {
    act(() => steps.forEach((step) => actions[step]()));
    expect(shown()).toEqual(want);
  });
});
