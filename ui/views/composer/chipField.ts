// The composer's rich field when the text names installed skills: the text lives in the DOM as
// text nodes and non-editable chips, and is read back as the plain text it stands for. Chips
// carry their raw "/<name>" and sit between zero-width spaces so the caret can reach both sides.

export const ZWSP = "\u200B";
export type ChipPart = { text: string } | { chip: string; raw: string };

const isChip = (n: Node): n is HTMLElement => n instanceof HTMLElement && n.dataset.raw !== undefined;
const strip = (s: string) => s.split(ZWSP).join("");

/** Builds the field's content: text nodes, and chips with a zero-width space on both sides. */
export function renderParts(root: HTMLElement, parts: ChipPart[]): void {
  const doc = root.ownerDocument;
  root.replaceChildren();
  for (const p of parts) {
    if ("chip" in p) {
      const chip = doc.createElement("span");
      chip.className = "skill-chip";
      chip.contentEditable = "false";
      chip.dataset.raw = p.raw;
      chip.textContent = p.chip;
      root.append(doc.createTextNode(ZWSP), chip, doc.createTextNode(ZWSP));
    } else if (p.text) root.append(doc.createTextNode(p.text));
  }
}

function walk(root: Node, visit: (n: Node) => boolean | void): boolean {
  for (const child of Array.from(root.childNodes)) {
    if (visit(child) === true) return true;
    if (!isChip(child) && child.nodeType === Node.ELEMENT_NODE && walk(child, visit)) return true;
  }
  return false;
}

/** The length a node stands for in the plain text (a chip its raw text, a line break one). */
function plainLength(n: Node): number {
  if (n.nodeType === Node.TEXT_NODE) return strip(n.nodeValue ?? "").length;
  if (isChip(n)) return n.dataset.raw!.length;
  if (n.nodeName === "BR") return n.nextSibling !== null ? 1 : 0;
  return 0;
}

/**
 * The plain text: text nodes without zero-width spaces, each chip as its raw text (and a space
 * after it when text follows directly), each line break (a BR, or a block the browser made for a
 * new line) as "\n".
 */
export function readFieldText(root: HTMLElement): string {
  let out = "";
  let afterChip = false;
  walk(root, (n) => {
    if (n.nodeType === Node.TEXT_NODE) {
      const text = strip(n.nodeValue ?? "");
      // Text typed right after a chip is the request, not more of the skill's name.
      if (afterChip && text && !/^\s/.test(text)) out += " ";
      if (text) afterChip = false;
      out += text;
      return;
    }
    afterChip = isChip(n);
    if (isChip(n)) out += n.dataset.raw;
    // A line break that ends its block only holds the empty last line open; it is no text.
    else if (n.nodeName === "BR" && n.nextSibling !== null) out += "\n";
    else if (n.nodeName === "DIV" && out && !out.endsWith("\n")) out += "\n";
  });
  return out;
}

/** The chips as they stand in the field, with their place in the plain text. */
export function fieldChips(root: HTMLElement): string[] {
  const found: string[] = [];
  let at = 0;
  walk(root, (n) => {
    if (isChip(n)) found.push(`${at}:${n.dataset.raw}`);
    at += plainLength(n);
  });
  return found;
}

export function partChips(parts: ChipPart[]): string[] {
  const found: string[] = [];
  let at = 0;
  for (const p of parts) {
    if ("chip" in p) found.push(`${at}:${p.raw}`);
    at += "chip" in p ? p.raw.length : p.text.length;
  }
  return found;
}

/** Where a DOM position falls in the plain text. */
export function plainOffset(root: HTMLElement, node: Node, offset: number): number {
  let at = 0;
  if (node === root) {
    Array.from(root.childNodes)
      .slice(0, offset)
      .forEach((c) => {
        at += plainLength(c);
        if (!isChip(c)) walk(c, (d) => void (at += plainLength(d)));
      });
    return at;
  }
  walk(root, (n) => {
    if (n === node) {
      if (n.nodeType === Node.TEXT_NODE) at += strip((n.nodeValue ?? "").slice(0, offset)).length;
      return true;
    }
    if (isChip(n) && n.contains(node)) {
      at += n.dataset.raw!.length;
      return true;
    }
    at += plainLength(n);
  });
  return at;
}

export function caretOffset(root: HTMLElement): number | null {
  const sel = root.ownerDocument.getSelection();
  if (!sel || !sel.rangeCount || !root.contains(sel.anchorNode)) return null;
  return plainOffset(root, sel.anchorNode!, sel.anchorOffset);
}

/** Puts the caret at a place in the plain text; inside a chip means just after it. */
export function setCaretOffset(root: HTMLElement, offset: number): void {
  const doc = root.ownerDocument;
  const range = doc.createRange();
  let left = Math.max(0, offset);
  let placed = false;
  walk(root, (n) => {
    const len = plainLength(n);
    if (n.nodeType === Node.TEXT_NODE && left <= len) {
      const value = n.nodeValue ?? "";
      let i = 0;
      for (let seen = 0; i < value.length && seen < left; i++) if (value[i] !== ZWSP) seen++;
      range.setStart(n, i);
      placed = true;
      return true;
    }
    if (isChip(n) && left < len) {
      range.setStartAfter(n);
      placed = true;
      return true;
    }
    left -= len;
  });
  if (!placed) {
    range.selectNodeContents(root);
    range.collapse(false);
  } else range.collapse(true);
  const sel = doc.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}
