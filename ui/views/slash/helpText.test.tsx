import { afterEach, describe, expect, it } from "vitest";
import { mountForTest } from "../../test-support/mount";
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
    const view = mountForTest();
    const host = view.host;
    await view.render(<Markdown text={helpText()} />);
    const actions = getCommandsForMode("chat").filter((c) => c.type === "action");
    const rows = [...host.querySelectorAll("table tbody tr")];
    expect(rows.map((r) => r.querySelector("td code")?.textContent)).toEqual(
      expect.arrayContaining(actions.map((c) => `/${c.name}`)),
    );
    expect(host.querySelectorAll("table").length).toBeGreaterThan(0);
    expect([...host.querySelectorAll("p")].some((p) => p.textContent?.trim().startsWith("|"))).toBe(false);
    view.unmount();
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
