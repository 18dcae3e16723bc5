import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { installFakeShell } from "../../test-support/fakeShell";
import { useUIStore } from "../../stores/ui";
import { FeedbackForm } from "./FeedbackForm";

let shell: ReturnType<typeof installFakeShell>;
let view: Mounted;

beforeEach(async () => {
  shell = installFakeShell();
  useUIStore.setState({ language: "en" });
  view = mountForTest();
  await view.render(<FeedbackForm />);
});
afterEach(() => {
  view.unmount();
  document.body.innerHTML = "";
});

/** Types as the browser does: the field's value changes, then its input event. */
function type(text: string): void {
  const area = document.querySelector<HTMLTextAreaElement>('[data-testid="feedback-description"]')!;
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, text);
  area.dispatchEvent(new Event("input", { bubbles: true }));
}

const submitted = () =>
  shell
    .logEvents()
    .filter((e) => e.event === "settings.feedback.submit.start")
    .map((e) => (e.data as { descriptionLength: number }).descriptionLength);

describe("the feedback form", () => {
  it.each([
    ["after the page has caught up with the typing", true],
    ["in the same moment as the last keystrokes", false],
  ])("sends the whole description when submitted %s", async (_, settled) => {
    const full = "The answer stopped halfway through the second paragraph";
    const submit = () => document.querySelector<HTMLButtonElement>('[data-testid="feedback-submit"]')!.click();
    if (settled) {
      act(() => type(full));
      await act(async () => submit());
    } else {
      await act(async () => {
        type(full.slice(0, 16));
        type(full);
        submit();
      });
    }
    await act(async () => undefined);
    expect(submitted()).toEqual([full.length]);
  });
});
