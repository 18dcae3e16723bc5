import { describe, expect, it } from "vitest";
import { chipParts } from "../slash/commands";
import { caretOffset, readFieldText, renderParts, setCaretOffset, ZWSP } from "./chipField";

const SKILLS = [
  { name: "haiku", description: "Answer in a haiku" },
  { name: "review-pr", description: "Review a pull request" },
];

function field(text: string) {
  const el = document.createElement("div");
  el.contentEditable = "true";
  document.body.append(el);
  renderParts(el, chipParts(text, SKILLS));
  return el;
}

describe("the skill chip field", () => {
  it.each([
    "/haiku the sea",
    "Please /haiku about\n/review-pr now",
    "/haiku",
    "no chips /nothing here",
    "/haiku/review-pr stays text",
  ])("reads back %j exactly", (text) => {
    const el = field(text);
    expect(readFieldText(el)).toBe(text);
    el.remove();
  });

  it("shows each named skill as a non-editable chip between zero-width spaces", () => {
    const el = field("say /haiku now");
    const chip = el.querySelector(".skill-chip") as HTMLElement;
    expect(chip.textContent).toBe("haiku");
    expect(chip.dataset.raw).toBe("/haiku");
    expect(chip.contentEditable).toBe("false");
    expect(chip.previousSibling?.nodeValue).toBe(ZWSP);
    expect(chip.nextSibling?.nodeValue).toBe(ZWSP);
    el.remove();
  });

  it("reads text typed right after a chip as the request, apart from the skill's name", () => {
    const el = field("/haiku");
    // The browser puts typed text into the zero-width space's node behind the chip.
    (el.lastChild as Text).nodeValue = ZWSP + "hello";
    expect(readFieldText(el)).toBe("/haiku hello");
    (el.lastChild as Text).nodeValue = ZWSP + " spaced";
    expect(readFieldText(el)).toBe("/haiku spaced");
    el.remove();
  });

  it("reads line breaks the browser makes as blocks or BR elements", () => {
    const el = document.createElement("div");
    el.innerHTML = "one<div>two</div><div>three<br>four</div>";
    expect(readFieldText(el)).toBe("one\ntwo\nthree\nfour");
    // The break a browser leaves in an emptied field, or after a last line break, is no text.
    el.innerHTML = "<br>";
    expect(readFieldText(el)).toBe("");
    el.innerHTML = "end<br><br>";
    expect(readFieldText(el)).toBe("end\n");
  });

  it.each([0, 4, 5, 10, 11, 15])(
    "puts the caret at plain offset %i and reads it back (inside a chip: after it)",
    (at) => {
      const el = field("say /haiku now");
      el.focus();
      setCaretOffset(el, at);
      // "say " ends at 4 and the chip "/haiku" at 10.
      const expected = at > 4 && at < 10 ? 10 : Math.min(at, "say /haiku now".length);
      expect(caretOffset(el)).toBe(expected);
      el.remove();
    },
  );
});
