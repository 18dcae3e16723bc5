// The slash command menu over the composer: which commands match what is typed, the row the keys
// move to, and what choosing one does.
import { useEffect, useState, type Dispatch, type KeyboardEvent, type RefObject, type SetStateAction } from "react";
import { invokeCommand } from "../../transport/invoke";
import { paletteQuery, usePaletteRows } from "../slash/CommandPalette";
import type { SlashCommand } from "../slash/commands";
import { runSlashCommand } from "../slash/runSlash";
import { useResetOn } from "../hooks";

export interface SlashMenu {
  open: boolean;
  rows: SlashCommand[];
  index: number;
  setIndex: Dispatch<SetStateAction<number>>;
  choose(c: SlashCommand): void;
  /** Handles a key meant for the open menu; false when the key is not the menu's. */
  onKey(e: KeyboardEvent<HTMLTextAreaElement | HTMLDivElement>): boolean;
}

export function useSlashMenu(
  text: string,
  setText: Dispatch<SetStateAction<string>>,
  area: RefObject<HTMLTextAreaElement | null>,
  /** The caret carried between the two inputs no longer applies: the text is replaced. */
  forgetCaret: () => void,
): SlashMenu {
  const [index, setIndex] = useState(0);
  const [closedFor, setClosedFor] = useState<string | null>(null);
  const query = paletteQuery(text);
  const rows = usePaletteRows(query);
  // Another query lists other rows: the highlight starts again from the first.
  useResetOn([query], () => setIndex(0));
  const open = query !== null && !/\s/.test(query) && closedFor !== text;
  // A skill folder added while the app runs shows the next time the menu opens.
  useEffect(() => {
    if (open) void invokeCommand("list_skills", {}).catch(() => undefined);
  }, [open]);

  const choose = (c: SlashCommand) => {
    setIndex(0);
    if (c.selectionBehavior === "insert") {
      setText(`/${c.name} `);
      forgetCaret();
      area.current?.focus();
      return;
    }
    setText("");
    void runSlashCommand(c, "").then((ok) => !ok && setText(`/${c.name} `));
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement | HTMLDivElement>) => {
    if (!open || e.nativeEvent.isComposing) return false;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const last = Math.max(0, rows.length - 1);
      setIndex((i) => Math.min(last, Math.max(0, i + (e.key === "ArrowDown" ? 1 : -1))));
      return true;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setClosedFor(text);
      return true;
    }
    if ((e.key === "Tab" || e.key === "Enter") && !e.shiftKey) {
      e.preventDefault();
      if (!rows.length) {
        setClosedFor(text);
        return true;
      }
      const exact = rows.filter((c) => c.name.toLowerCase() === (query ?? "").trim().toLowerCase());
      choose(exact.length === 1 ? exact[0] : rows[Math.min(index, rows.length - 1)]);
      return true;
    }
    return false;
  };

  return { open, rows, index, setIndex, choose, onKey };
}
