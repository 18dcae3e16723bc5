import { act, type KeyboardEvent } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { useUIStore } from "../../stores/ui";
import { searchCommands, type SlashCommand } from "../slash/commands";
import { useSlashMenu, type SlashMenu } from "./useSlashMenu";

const ran = vi.hoisted(() => [] as string[]);
vi.mock("../slash/runSlash", () => ({
  runSlashCommand: (c: SlashCommand) => {
    ran.push(c.name);
    return Promise.resolve(true);
  },
}));

let view: Mounted;
let menu: SlashMenu;
let replaced: string[];

function Menu({ text }: { text: string }) {
  menu = useSlashMenu(
    text,
    (next) => replaced.push(String(next)),
    { current: null },
    () => undefined,
  );
  return null;
}

const press = (key: string) =>
  act(() => {
    menu.onKey({
      key,
      shiftKey: false,
      nativeEvent: { isComposing: false },
      preventDefault: () => undefined,
      stopPropagation: () => undefined,
    } as unknown as KeyboardEvent<HTMLTextAreaElement>);
  });

/** The command Enter chose: inserted into the input, or run at once (the input is emptied then). */
const chosen = () => [...replaced.filter(Boolean).map((t) => t.trim().slice(1)), ...ran];

beforeEach(() => {
  installFakeShell();
  useUIStore.setState({ activeMode: "chat", language: "en" });
  ran.length = 0;
  replaced = [];
  view = mountForTest();
});
afterEach(() => view.unmount());

describe("the slash menu's highlighted row", () => {
  it.each([
    ["narrowed under it", "/", 3, "/co"],
    ["narrowed to fewer rows than it stood down", "/", 12, "/co"],
    ["narrowed, then widened again", "/co", 1, "/c"],
  ])("goes back to the first row when the list is %s", async (_, first, downs, next) => {
    await view.render(<Menu text={first} />);
    for (let i = 0; i < downs; i++) await press("ArrowDown");
    expect(menu.index).toBeGreaterThan(0);

    await view.render(<Menu text={next} />);
    const rows = searchCommands(next.slice(1), "chat", "en", []);
    // The case means something only where the old highlight would stand on another row.
    expect(rows.length).toBeGreaterThan(1);
    expect(menu.rows.map((c) => c.name)).toEqual(rows.map((c) => c.name));
    expect(menu.index).toBe(0);

    await press("Enter");
    expect(chosen()).toEqual([rows[0].name]);
  });

  it("stays where the keys moved it while the query is the same", async () => {
    await view.render(<Menu text="/" />);
    await press("ArrowDown");
    await press("ArrowDown");
    await view.render(<Menu text="/" />);
    expect(menu.index).toBe(2);
  });
});
