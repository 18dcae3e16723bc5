// @vitest-environment node
import path from "node:path";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

// The page's own configuration, on a source of the views layer (an .mjs name, so that the text is
// read without building the typed program: the rule under test needs no types).
const UI = path.join(__dirname, "..");
const eslint = new ESLint({ cwd: UI });
const problems = async (code: string) =>
  (await eslint.lintText(code, { filePath: path.join(UI, "views/dialogs/probe.mjs") }))[0].messages.map(
    (m) => m.ruleId,
  );

describe("the browser's own dialog boxes", () => {
  it.each([
    ['window.confirm("Remove?");', "no-restricted-properties"],
    ['alert("Done");', "no-restricted-globals"],
    ['self.prompt("Name?");', "no-restricted-properties"],
    ['globalThis["confirm"]("Remove?");', "no-restricted-syntax"],
  ])("are refused in the page: %s", async (code, rule) => {
    expect(await problems(code)).toContain(rule);
  });

  it.each(["const confirm = () => true; confirm();", 'export const job = { prompt: "Summarise" }; job.prompt.trim();'])(
    "leave names of the page's own alone: %s",
    async (code) => {
      expect(await problems(code)).toEqual([]);
    },
  );
});
