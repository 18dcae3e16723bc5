// The "@" menu of the template's prompt: what the text after "@" matches (a field, a reference
// file, or a new field to create) and what choosing a row writes into the prompt.
import { useState, type Dispatch, type KeyboardEvent, type RefObject, type SetStateAction } from "react";
import { applyMention, mentionQuery, mentionRows, nameFromQuery, type MentionRow } from "./authoring";
import type { TemplateRecord } from "./format";

export function useMentionMenu(
  tpl: TemplateRecord,
  setTpl: Dispatch<SetStateAction<TemplateRecord>>,
  promptRef: RefObject<HTMLTextAreaElement | null>,
) {
  const [mention, setMention] = useState<{ start: number; query: string } | null>(null);
  const [row, setRow] = useState(0);
  const rows: MentionRow[] = mention ? mentionRows(mention.query, tpl.inputs, tpl.attachments) : [];

  const choose = (r: MentionRow) => {
    if (!mention) return;
    let inputs = tpl.inputs;
    let insert: string;
    if (r.kind === "input") insert = "${" + (r.input.label || r.input.name) + "}";
    else if (r.kind === "file") insert = "@" + r.file.name;
    else {
      const name = nameFromQuery(
        r.name,
        inputs.map((i) => i.name),
        inputs.length + 1,
      );
      const label = r.name.trim() || name;
      inputs = [...inputs, { name, label, type: "text", required: true }];
      insert = "${" + label + "}";
    }
    const next = applyMention(tpl.prompt, mention, insert);
    setTpl((x) => ({ ...x, inputs, prompt: next.text }));
    setMention(null);
    requestAnimationFrame(() => {
      const el = promptRef.current;
      if (el) {
        el.focus();
        el.setSelectionRange(next.caret, next.caret);
      }
    });
  };

  /** The prompt changed: the menu follows the "@" before the caret, from its first row. */
  const follow = (text: string, caret: number) => {
    setMention(mentionQuery(text, caret));
    setRow(0);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (!mention) return;
    if (e.key === "ArrowDown") setRow((r) => Math.min(rows.length - 1, r + 1));
    else if (e.key === "ArrowUp") setRow((r) => Math.max(0, r - 1));
    else if ((e.key === "Enter" || e.key === "Tab") && rows[row]) choose(rows[row]);
    else if (e.key === "Escape") setMention(null);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const close = () => setMention(null);

  return { open: mention !== null, rows, row, choose, follow, onKeyDown, close };
}

export type MentionMenu = ReturnType<typeof useMentionMenu>;
