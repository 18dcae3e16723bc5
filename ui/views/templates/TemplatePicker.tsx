// The composer's template button and its popover list.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { LayoutTemplate, Sparkles } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { useFeatureFlag } from "../../stores/flags";
import { useSessionStore } from "../../stores/session";
import { reloadTemplates, useTemplateStore } from "./store";
import { matchesSearch, pickerList, startTemplateFromPicker } from "./use";
import "./templates.css";

export function TemplatePickerButton() {
  const t = useTranslate();
  const entry = useFeatureFlag("template.composerEntry");
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  if (!entry) return null;
  return (
    <>
      <button
        ref={button}
        type="button"
        className="icon-button"
        data-testid="template-picker-button"
        title={t("template.composer.tooltip")}
        aria-label={t("template.composer.button")}
        onClick={() => setOpen(!open)}
      >
        <LayoutTemplate size={16} /> {t("template.composer.button")}
      </button>
      {open && <TemplatePopover anchor={button} onClose={() => setOpen(false)} />}
    </>
  );
}

function TemplatePopover({
  anchor: anchorRef,
  onClose,
}: {
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
}) {
  const t = useTranslate();
  const marketplace = useFeatureFlag("template.marketplace");
  const spaceOn = useFeatureFlag("template.space");
  const extractFlag = useFeatureFlag("template.extractFromConversation");
  const creationBarFlag = useFeatureFlag("template.creationBar");
  const extractOn = extractFlag && creationBarFlag;
  const summaries = useTemplateStore((s) => s.summaries);
  const sessionId = useSessionStore((s) => s.activeSessionId.cowork);
  const hasUserText = useSessionStore((s) =>
    sessionId
      ? (s.messages[sessionId] ?? []).some(
          (m) => m.role === "user" && typeof m.content === "string" && m.content.trim(),
        )
      : false,
  );
  const [query, setQuery] = useState("");
  const [index, setIndex] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [pos, setPos] = useState<{ left: number; top: number }>({ left: 8, top: 8 });
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => void reloadTemplates(), []);
  const all = pickerList(summaries, marketplace);
  const list = all.filter((s) => matchesSearch(s, query, false));
  useLayoutEffect(() => {
    const el = root.current;
    const anchor = anchorRef.current;
    if (!el || !anchor) return;
    const a = anchor.getBoundingClientRect();
    const h = el.offsetHeight;
    const left = Math.max(8, Math.min(a.left, window.innerWidth - 440 - 8));
    const top = Math.max(8, a.top - 8 - h);
    setPos({ left, top });
  }, [anchorRef, list.length]);
  useEffect(() => {
    const away = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node) && !anchorRef.current?.contains(e.target as Node))
        onClose();
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [anchorRef, onClose]);
  const choose = async (id: string) => {
    const tpl = useTemplateStore.getState().details[id];
    if (!tpl) return;
    const r = await startTemplateFromPicker(tpl);
    if (r.ok) onClose();
    else setError(r.reason || t("template.launch.failed"));
  };
  return (
    <div
      ref={root}
      className="menu template-popover"
      data-testid="template-popover"
      style={{ left: pos.left, top: pos.top }}
      onKeyDown={(e) => {
        if (e.key === "Escape") onClose();
        else if (e.key === "ArrowDown") setIndex((i) => Math.min(list.length - 1, i + 1));
        else if (e.key === "ArrowUp") setIndex((i) => Math.max(0, i - 1));
        else if (e.key === "Enter" && list[index]) void choose(list[index].id);
        else return;
        e.preventDefault();
      }}
    >
      <input
        autoFocus
        className="template-popover-search"
        value={query}
        placeholder={t("template.list.search.placeholder")}
        onChange={(e) => {
          setQuery(e.target.value);
          setIndex(0);
        }}
      />
      {error && <div className="template-error">{error}</div>}
      <div className="template-popover-list">
        {!all.length ? (
          <div className="template-empty">
            {t("template.space.empty.title")} —{" "}
            <button
              type="button"
              className="link-button"
              onClick={() => (useTemplateStore.getState().openTemplateSpace(), onClose())}
            >
              {t("template.popover.openSpace")}
            </button>
          </div>
        ) : !list.length ? (
          <div className="template-empty">{t("template.list.search.empty")}</div>
        ) : (
          list.map((s, i) => (
            <button
              key={s.origin + ":" + s.id}
              type="button"
              className={i === index ? "template-popover-row active" : "template-popover-row"}
              data-testid="template-popover-row"
              data-template-id={s.id}
              onMouseEnter={() => setIndex(i)}
              onClick={() => void choose(s.id)}
            >
              <span className="template-popover-title">{s.title}</span>
              {s.inputCount === 0 && <span className="template-badge">{t("template.popover.directRun")}</span>}
              <span className="template-popover-desc">{s.description}</span>
            </button>
          ))
        )}
      </div>
      <div className="template-popover-foot">
        {extractOn && sessionId && hasUserText && (
          <button
            type="button"
            className="secondary-button"
            title={t("template.popover.extractFromConversation.hint")}
            data-testid="template-extract"
            onClick={() => {
              useTemplateStore.getState().startCreationSelection(sessionId);
              onClose();
            }}
          >
            <Sparkles size={14} /> {t("template.popover.extractFromConversation")}
          </button>
        )}
        {spaceOn && (
          <button
            type="button"
            className="secondary-button"
            data-testid="template-open-space"
            onClick={() => {
              useTemplateStore.getState().openTemplateSpace();
              onClose();
            }}
          >
            {t("template.popover.openSpace")}
          </button>
        )}
      </div>
    </div>
  );
}
