import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { useUIStore } from "../../stores/ui";
import { Markdown } from "../conversation/Markdown";
import { getCommandsForMode } from "./commands";
import { helpText } from "./runSlash";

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
