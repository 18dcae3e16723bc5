// The composer's input while its text names installed skills: an editable field in which each
// such "/<name>" is a chip. It reads back as plain text, so sending works exactly as from the
// plain text area it replaces.
import {
  forwardRef,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  type ClipboardEvent,
  type KeyboardEvent,
  type RefObject,
} from "react";
import {
  caretOffset,
  fieldChips,
  partChips,
  readFieldText,
  renderParts,
  setCaretOffset,
  type ChipPart,
} from "./chipField";

export interface SkillChipFieldProps {
  text: string;
  parts: ChipPart[];
  /** Where the caret goes when the field appears (read then); the end when null. */
  initialCaret: RefObject<number | null>;
  disabled?: boolean;
  onText(text: string, caret: number | null): void;
  onKeyDown(e: KeyboardEvent<HTMLDivElement>): void;
  onPaste(e: ClipboardEvent<HTMLDivElement>): void;
  onCompositionStart(): void;
  onCompositionEnd(): void;
}

export const SkillChipField = forwardRef<HTMLDivElement | null, SkillChipFieldProps>(
  function SkillChipField(props, ref) {
    const root = useRef<HTMLDivElement>(null);
    useImperativeHandle<HTMLDivElement | null, HTMLDivElement | null>(ref, () => root.current, []);
    const first = useRef(true);

    // The DOM follows the text only where it differs (a chip formed or went away, or the text was
    // replaced from outside); typing into a text node leaves it alone so the caret stays put.
    useLayoutEffect(() => {
      const el = root.current;
      if (!el) return;
      if (first.current) {
        first.current = false;
        renderParts(el, props.parts);
        el.focus();
        setCaretOffset(el, props.initialCaret.current ?? props.text.length);
        return;
      }
      if (readFieldText(el) === props.text && fieldChips(el).join("|") === partChips(props.parts).join("|")) return;
      const focused = el.ownerDocument.activeElement === el;
      const caret = focused ? caretOffset(el) : null;
      renderParts(el, props.parts);
      if (focused) setCaretOffset(el, caret ?? props.text.length);
    }, [props.text, props.parts, props.initialCaret]);

    return (
      <div
        ref={root}
        className="composer-rich-input"
        data-testid="composer-input"
        data-text={props.text}
        role="textbox"
        aria-multiline="true"
        contentEditable={!props.disabled}
        suppressContentEditableWarning
        onInput={(e) => props.onText(readFieldText(e.currentTarget), caretOffset(e.currentTarget))}
        onKeyDown={props.onKeyDown}
        onPaste={(e) => {
          props.onPaste(e);
          if (e.defaultPrevented) return;
          // Only plain text comes in: never markup from the clipboard.
          e.preventDefault();
          const plain = e.clipboardData.getData("text/plain");
          if (plain) e.currentTarget.ownerDocument.execCommand("insertText", false, plain);
        }}
        onCompositionStart={props.onCompositionStart}
        onCompositionEnd={props.onCompositionEnd}
      />
    );
  },
);
