// The template form that takes the composer's place while a session has a template draft.
import { useEffect, useRef, useState } from "react";
import { ArrowLeft, ChevronDown, ChevronRight, Upload, X } from "lucide-react";
import { loadShellApi } from "../../transport/shell";
import { useTranslate } from "../../stores/texts";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { allowRendererPaths } from "../../stores/attachmentFiles";
import { Composer } from "../composer/Composer";
import type { TemplateInput, TemplateRecord } from "./format";
import { fileAccepted, isEmptyValue, isFileValue, isValidNumber, type DraftValue, type DraftValues } from "./fill";
import { startTemplate } from "./start";
import { EMPTY_DRAFT_KEY, useTemplateStore } from "./store";
import { pickFiles } from "./use";
import "./templates.css";

/** The composer, or the template form when the active cowork session has a draft. */
export function ComposerOrTemplateForm() {
  const mode = useUIStore((s) => s.activeMode);
  const sessionId = useSessionStore((s) => s.activeSessionId.cowork);
  const key = useTemplateStore((s) =>
    sessionId && s.draftBySession[sessionId] ? sessionId : s.draftBySession[EMPTY_DRAFT_KEY] ? EMPTY_DRAFT_KEY : null,
  );
  const template = useTemplateStore((s) => (key ? s.details[s.draftBySession[key].templateId] : undefined));
  if (mode !== "cowork" || !key || !template) return <Composer />;
  return <TemplateForm draftKey={key} template={template} />;
}

const NO_VALUES: DraftValues = {};
const baseName = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? p;

function FileField({
  input,
  value,
  onChange,
}: {
  input: TemplateInput;
  value: DraftValue;
  onChange: (v: DraftValue) => void;
}) {
  const t = useTranslate();
  const [error, setError] = useState<string | null>(null);
  const zone = useRef<HTMLDivElement>(null);
  const take = async (path: string) => {
    const name = baseName(path);
    if (!fileAccepted(input, name)) {
      setError(
        input.accept?.length
          ? t("template.form.uploadFile.invalidType", { extensions: input.accept.map((e) => "." + e).join(", ") })
          : t("template.form.uploadFile.readFailed"),
      );
      return;
    }
    setError(null);
    await allowRendererPaths([path]).catch(() => undefined);
    onChange({ path, name });
  };
  useEffect(() => {
    const api = loadShellApi();
    if (!api) return;
    let off: (() => void) | null = null;
    let alive = true;
    void api
      .listen("shell:drag-drop", (e) => {
        const p = (e.payload ?? {}) as { paths?: string[]; position?: { x: number; y: number } };
        const el = zone.current;
        if (!el || !p.paths?.length || !p.position) return;
        const hit = document.elementFromPoint(p.position.x, p.position.y);
        if (hit && el.contains(hit)) void take(p.paths[0]);
      })
      .then((u) => (alive ? (off = u) : u()));
    return () => {
      alive = false;
      off?.();
    };
  });
  const file = isFileValue(value) ? value : null;
  return (
    <div className="template-drop" ref={zone} data-template-file-drop-zone="">
      {file ? (
        <>
          <span className="template-file-name" data-testid="template-file-name">
            {file.name}
          </span>
          <button
            type="button"
            className="link-button"
            onClick={() => void pickFiles(false, input.accept).then((p) => (p[0] ? take(p[0]) : undefined))}
          >
            {t("template.form.uploadFile.replace")}
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={t("template.form.uploadFile.clear")}
            onClick={() => onChange(null)}
          >
            <X size={14} />
          </button>
        </>
      ) : (
        <button
          type="button"
          className="link-button"
          data-testid="template-file-pick"
          onClick={() => void pickFiles(false, input.accept).then((p) => (p[0] ? take(p[0]) : undefined))}
        >
          <Upload size={14} /> {t("template.form.uploadFile")}
          {input.accept?.length ? <span className="muted"> {input.accept.map((e) => "." + e).join(", ")}</span> : null}
        </button>
      )}
      {error && <div className="template-error">{error}</div>}
    </div>
  );
}

function Field({
  input,
  value,
  tried,
  onChange,
}: {
  input: TemplateInput;
  value: DraftValue;
  tried: boolean;
  onChange: (v: DraftValue) => void;
}) {
  const t = useTranslate();
  const text = typeof value === "string" || typeof value === "number" ? String(value) : "";
  let control;
  switch (input.type) {
    case "longtext":
      control = (
        <textarea rows={4} value={text} placeholder={input.placeholder} onChange={(e) => onChange(e.target.value)} />
      );
      break;
    case "number":
      control = (
        <input
          inputMode="decimal"
          value={text}
          placeholder={input.placeholder}
          onChange={(e) => onChange(e.target.value)}
        />
      );
      break;
    case "select":
      control = (
        <select value={text} onChange={(e) => onChange(e.target.value)}>
          <option value="">—</option>
          {(input.options ?? []).map((o) => (
            <option key={o.value} value={o.value}>
              {o.label || o.value}
            </option>
          ))}
        </select>
      );
      break;
    case "multiselect": {
      const chosen = Array.isArray(value) ? value : [];
      control = (
        <div className="template-toggles">
          {(input.options ?? []).map((o) => (
            <button
              key={o.value}
              type="button"
              aria-pressed={chosen.includes(o.value)}
              className={chosen.includes(o.value) ? "chip-button active" : "chip-button"}
              onClick={() =>
                onChange(chosen.includes(o.value) ? chosen.filter((x) => x !== o.value) : [...chosen, o.value])
              }
            >
              {o.label || o.value}
            </button>
          ))}
        </div>
      );
      break;
    }
    case "file":
      control = <FileField input={input} value={value} onChange={onChange} />;
      break;
    default:
      control = <input value={text} placeholder={input.placeholder} onChange={(e) => onChange(e.target.value)} />;
  }
  const missing = tried && input.required && isEmptyValue(value);
  const badNumber = tried && input.type === "number" && !isEmptyValue(value) && !isValidNumber(value);
  return (
    <label className="template-field" data-testid="template-field" data-field={input.name}>
      <span className="template-field-label">
        {input.label}
        {input.required && <span className="template-required"> {t("template.form.required")}</span>}
      </span>
      {input.description && <span className="muted">{input.description}</span>}
      {control}
      {missing && <span className="template-error">{t("template.form.required")}</span>}
      {badNumber && <span className="template-error">{t("template.form.invalidNumber")}</span>}
    </label>
  );
}

export function TemplateForm({ draftKey, template }: { draftKey: string; template: TemplateRecord }) {
  const t = useTranslate();
  const values = useTemplateStore((s) => s.draftBySession[draftKey]?.values ?? NO_VALUES);
  const [tried, setTried] = useState(false);
  const [details, setDetails] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const send = async () => {
    setTried(true);
    setSending(true);
    const target = draftKey === EMPTY_DRAFT_KEY ? null : draftKey;
    const r = await startTemplate(template, values, { targetSessionId: target, forceNewSession: !target });
    setSending(false);
    if (!r.ok) {
      setError(r.reason || t("template.launch.failed"));
      return;
    }
    const store = useTemplateStore.getState();
    store.clearTemplateDraft(draftKey);
    if (r.sessionId !== draftKey) store.clearTemplateDraft(r.sessionId);
  };
  return (
    <div className="template-form composer" data-testid="template-form">
      <div className="template-form-head">
        <div>
          <div className="template-form-title">{template.title}</div>
          <div className="muted">{[template.department, template.author].filter(Boolean).join(" · ")}</div>
        </div>
      </div>
      <div className="template-form-heading">{t("template.draft.fillInputs.heading")}</div>
      {template.inputs.map((input) => (
        <Field
          key={input.name}
          input={input}
          value={values[input.name]}
          tried={tried}
          onChange={(v) => useTemplateStore.getState().updateTemplateDraftValues(draftKey, { [input.name]: v })}
        />
      ))}
      <button type="button" className="link-button" onClick={() => setDetails(!details)}>
        {details ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        {t(details ? "template.draft.details.expanded" : "template.draft.details.collapsed")}
      </button>
      {details && (
        <div className="template-form-details">
          <h4>{t("template.draft.section.input.heading")}</h4>
          <p className="template-pre">{template.sections.input}</p>
          {template.attachments.length > 0 && (
            <>
              <h4>{t("template.detail.attachments.heading")}</h4>
              <ul>
                {template.attachments.map((a) => (
                  <li key={a.name}>{a.name}</li>
                ))}
              </ul>
            </>
          )}
          <h4>{t("template.draft.section.process.heading")}</h4>
          <p className="template-pre">{template.sections.process}</p>
          <h4>{t("template.draft.section.output.heading")}</h4>
          <p className="template-pre">{template.sections.output}</p>
          <h4>{t("template.draft.section.prompt.heading")}</h4>
          <pre className="template-pre">{template.prompt}</pre>
        </div>
      )}
      {error && (
        <div className="template-error" data-testid="template-form-error">
          {error}
        </div>
      )}
      <div className="composer-toolbar">
        <button
          type="button"
          className="secondary-button"
          onClick={() => useTemplateStore.getState().clearTemplateDraft(draftKey)}
        >
          <ArrowLeft size={14} /> {t("template.draft.back")}
        </button>
        <span className="spacer" />
        <button
          type="button"
          className="send-button"
          data-testid="template-form-send"
          disabled={sending}
          onClick={() => void send()}
        >
          {t("template.draft.send")}
        </button>
      </div>
    </div>
  );
}
