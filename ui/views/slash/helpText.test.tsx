import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { useUIStore } from "../../stores/ui";
import { Markdown } from "../conversation/Markdown";
import { getCommandsForMode } from "./commands";
import { helpText, skillListText, userSkillsFolder } from "./runSlash";

afterEach(() => {
  document.body.innerHTML = "";
  useUIStore.setState({ language: "en", activeMode: "chat" });
});

describe("the /help answer", () => {
  it.each(["en", "zh"] as const)("renders its commands as a table, one row a command (%s)", async (language) => {
    useUIStore.setState({ language, activeMode: "chat" });
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<Markdown text={helpText()} />));
    const actions = getCommandsForMode("chat").filter((c) => c.type === "action");
    const rows = [...host.querySelectorAll("table tbody tr")];
    expect(rows.map((r) => r.querySelector("td code")?.textContent)).toEqual(
      expect.arrayContaining(actions.map((c) => `/${c.name}`)),
    );
    expect(host.querySelectorAll("table").length).toBeGreaterThan(0);
    expect([...host.querySelectorAll("p")].some((p) => p.textContent?.trim().startsWith("|"))).toBe(false);
    act(() => root.unmount());
  });
});

describe("the /list-skills answer", () => {
  it("names the skills folder under the app home the engine reads", () => {
    const cases: [unknown, "en" | "zh", string][] = [
      ["/home/u/.halvon-test", "en", "`~/.halvon-test/skills/<name>/` for your own skills"],
      ["/home/u/.halvon-enterprise/", "en", "`~/.halvon-enterprise/skills/<name>/` for your own skills"],
      ["/home/u/.halvon", "zh", "个人技能放在 `~/.halvon/skills/<名称>/`"],
      [null, "en", "`~/.halvon/skills/<name>/` for your own skills"],
    ];
    for (const [appHome, language, said] of cases) {
      useUIStore.setState({ language });
      expect(skillListText([], userSkillsFolder(appHome)), String(appHome)).toContain(said);
    }
  });
});
