// The template editor: a full-page overlay over the space or the conversation.
import { useEscapeKey, useTimedToast } from "./editorHooks";
import { useRef, useState } from "react";
import { ArrowDown, ArrowLeft, ArrowUp, Plus, Trash2, X } from "lucide-react";
import { allowRendererPaths } from "../../stores/attachmentFiles";
import { useTranslate } from "../../stores/texts";
import { AUTH_IS_ENTERPRISE, useAuthStore } from "../../stores/auth";
import {
  applyMention,
  basicMeta,
  changeInputType,
  MAX_ATTACHMENTS,
  MAX_INPUTS,
  mentionQuery,
  mentionRows,
  metaRequest,
  nameFromLabel,
  nameFromQuery,
  newField,
  normalizeForSave,
  parseMetaReply,
  TemplateMetaGenerationError,
  type MentionRow,
} from "./authoring";
import { promptWithLabels, unboundPlaceholders } from "./fill";
import {
  defaultByType,
  INPUT_TYPES,
  normalizeAccept,
  type InputType,
  type TemplateInput,
  type TemplateRecord,
} from "./format";
import { saveTemplate } from "./library";
import { runHiddenModelCall } from "./start";
import { emptyTemplate, reloadTemplates, useTemplateStore } from "./store";
import { isPhoneLike } from "./team";
import { pickFiles } from "./use";
import "./templates.css";

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function signedInName(): string {
  const u = useAuthStore.getState().user;
  const names = [u?.nickname, u?.username, u?.email].filter((x): x is string => !!x && !!x.trim());
  return names.find((n) => !isPhoneLike(n) && !UUID_RE.test(n)) ?? names[0] ?? "";
}

function startingCopy(prefill: TemplateRecord | null): TemplateRecord {
  const base: TemplateRecord = prefill ? JSON.parse(JSON.stringify(prefill)) : emptyTemplate();
  base.sections ??= { input: "", process: "", output: "" };
  base.inputs ??= [];
  base.attachments ??= [];
  base.prompt = promptWithLabels(base.prompt ?? "", base.inputs);
  if (!base.author) base.author = signedInName();
  delete base.department;
  return base;
}

/** Generates the summary texts through a hidden model call. */
export async function generateTemplateMeta(a: {
  prompt: string;
  inputs: TemplateInput[];
  attachments: TemplateRecord["attachments"];
  signal?: AbortSignal;
}): Promise<{ description: string; process: string; output: string }> {
  try {
    if (!a.prompt.trim()) throw new TemplateMetaGenerationError("prompt is empty");
    const reply = await runHiddenModelCall(metaRequest(a), { signal: a.signal });
    return parseMetaReply(reply);
  } catch (e) {
    const err =
      e instanceof TemplateMetaGenerationError
        ? e
        : new TemplateMetaGenerationError((e as Error)?.message || "unknown generation error");
    console.warn("[template:generateMeta] LLM call failed", err);
    throw err;
  }
}

function InputRow({
  input,
  index,
  count,
  onChange,
  onMove,
  onRemove,
}: {
  input: TemplateInput;
  index: number;
  count: number;
  onChange: (i: TemplateInput) => void;
  onMove: (d: number) => void;
  onRemove: () => void;
}) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const [accept, setAccept] = useState((input.accept ?? []).join(", "));
  const def = Array.isArray(input.default)
    ? input.default.join(", ")
    : input.default === undefined
      ? ""
      : String(input.default);
  return (
    <div className="template-input-row" data-testid="template-editor-input">
      <div className="template-input-row-head">
        <input
          value={input.label}
          placeholder={t("template.field.labelPlaceholder")}
          data-testid="template-editor-input-label"
          onChange={(e) => onChange({ ...input, label: e.target.value, name: nameFromLabel(e.target.value) })}
        />
        <button type="button" className="link-button" onClick={() => setOpen(!open)}>
          {t("template.edit.input.type." + input.type)}
        </button>
        <button
          type="button"
          className="icon-button"
          disabled={index === 0}
          aria-label={t("template.edit.input.moveUp")}
          onClick={() => onMove(-1)}
        >
          <ArrowUp size={14} />
        </button>
        <button
          type="button"
          className="icon-button"
          disabled={index === count - 1}
          aria-label={t("template.edit.input.moveDown")}
          onClick={() => onMove(1)}
        >
          <ArrowDown size={14} />
        </button>
        <button type="button" className="icon-button" aria-label={t("template.edit.input.remove")} onClick={onRemove}>
          <Trash2 size={14} />
        </button>
      </div>
      {open && (
        <div className="template-input-row-body">
          <label>
            {t("template.edit.input.field.label")}
            <input value={input.label} onChange={(e) => onChange({ ...input, label: e.target.value })} />
          </label>
          <label>
            {t("template.edit.input.field.type")}
            <select
              value={input.type}
              data-testid="template-editor-input-type"
              onChange={(e) => onChange(changeInputType(input, e.target.value as InputType))}
            >
              {INPUT_TYPES.map((ty) => (
                <option key={ty} value={ty}>
                  {t("template.edit.input.type." + ty)}
                </option>
              ))}
            </select>
          </label>
          <label className="template-check">
            <input
              type="checkbox"
              checked={input.required}
              onChange={(e) => onChange({ ...input, required: e.target.checked })}
            />
            {t("template.edit.input.field.required")}
          </label>
          <label>
            {t("template.edit.input.field.description")}
            <input
              value={input.description ?? ""}
              onChange={(e) => onChange({ ...input, description: e.target.value })}
            />
          </label>
          {input.type === "file" && (
            <label>
              {t("template.edit.input.field.accept")}
              <input
                value={accept}
                placeholder="docx, xlsx"
                onChange={(e) => setAccept(e.target.value)}
                onBlur={() => {
                  const list = normalizeAccept(accept) ?? [];
                  setAccept(list.join(", "));
                  onChange({ ...input, accept: list });
                }}
              />
            </label>
          )}
          {(input.type === "select" || input.type === "multiselect") && (
            <div>
              {t("template.edit.input.field.options")}
              {(input.options ?? []).map((o, i) => (
                <div key={i} className="template-option-row">
                  <input
                    value={o.label ?? o.value}
                    placeholder={t("template.field.optionPlaceholder")}
                    onChange={(e) => {
                      const options = [...(input.options ?? [])];
                      options[i] = { value: e.target.value };
                      onChange({ ...input, options });
                    }}
                  />
                  <button
                    type="button"
                    className="icon-button"
                    onClick={() => onChange({ ...input, options: (input.options ?? []).filter((_, n) => n !== i) })}
                  >
                    <X size={12} />
                  </button>
                </div>
              ))}
              <button
                type="button"
                className="link-button"
                onClick={() => onChange({ ...input, options: [...(input.options ?? []), { value: "" }] })}
              >
                {t("template.edit.input.field.options.add")}
              </button>
            </div>
          )}
          {input.type !== "file" && (
            <label>
              {t("template.edit.input.field.default")}
              <input
                value={def}
                onChange={(e) => {
                  const d = defaultByType(input.type, e.target.value);
                  const next = { ...input };
                  if (d === undefined || d === "") delete next.default;
                  else next.default = d;
                  onChange(next);
                }}
              />
            </label>
          )}
        </div>
      )}
    </div>
  );
}

export function TemplateEditor() {
  const open = useTemplateStore((s) => s.editorOpen);
  const prefill = useTemplateStore((s) => s.editorPrefill);
  const editingId = useTemplateStore((s) => s.editingId);
  if (!open) return null;
  return <EditorBody key={editingId ?? "new"} prefill={prefill} editingId={editingId} />;
}

function EditorBody({ prefill, editingId }: { prefill: TemplateRecord | null; editingId: string | null }) {
  const t = useTranslate();
  const [initial] = useState(() => startingCopy(prefill));
  const [tpl, setTpl] = useState<TemplateRecord>(initial);
  const [saving, setSaving] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [toast, setToast] = useTimedToast();
  const [confirm, setConfirm] = useState(false);
  const [mention, setMention] = useState<{ start: number; query: string } | null>(null);
  const [row, setRow] = useState(0);
  const autoDone = useRef(false);
  const promptRef = useRef<HTMLTextAreaElement>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const locked = tpl.enterpriseStatus === "pending_unpublish";
  const changed = JSON.stringify(tpl) !== JSON.stringify(initial);
  const update = (patch: Partial<TemplateRecord>) => setTpl((x) => ({ ...x, ...patch }));
  const back = () => (changed ? setConfirm(true) : useTemplateStore.getState().closeEditor());
  useEscapeKey(() => {
    if (!mention) back();
  });

  const autofill = async () => {
    setGenerating(true);
    try {
      const meta = await generateTemplateMeta({ prompt: tpl.prompt, inputs: tpl.inputs, attachments: tpl.attachments });
      setTpl((x) => ({
        ...x,
        description: meta.description || x.description,
        sections: {
          input: x.sections.input,
          process: meta.process || x.sections.process,
          output: meta.output || x.sections.output,
        },
      }));
    } catch (e) {
      const basic = basicMeta(tpl);
      setTpl((x) => ({
        ...x,
        description: basic.description,
        sections: { ...x.sections, process: basic.process, output: basic.output },
      }));
      const reason = (e as Error)?.message;
      setError(reason ? t("template.edit.autofill.error", { reason }) : t("template.edit.autofill.errorUnknown"));
    } finally {
      setGenerating(false);
    }
  };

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

  const save = async () => {
    setError(null);
    if (locked) return setError(t("template.edit.lock.pendingUnpublish"));
    if (!tpl.title.trim()) return setError(t("template.edit.error.titleRequired"));
    if (!tpl.prompt.trim()) return setError(t("template.edit.error.promptRequired"));
    setSaving(true);
    const record = normalizeForSave(tpl);
    const existing = editingId ? useTemplateStore.getState().details[editingId] : undefined;
    const r = await saveTemplate(
      record,
      editingId ? { mode: "update", existingId: editingId, existingFilePath: existing?.filePath } : { mode: "new" },
    );
    setSaving(false);
    if (!r.ok) return setError(t("template.edit.toast.error", { reason: r.reason }));
    await reloadTemplates({ force: true });
    setToast(
      r.id !== editingId && r.renamed
        ? t("template.edit.toast.savedRenamed", { id: r.id })
        : t("template.edit.toast.saved"),
    );
    setTimeout(() => useTemplateStore.getState().closeEditor(), 250);
  };

  const unbound = unboundPlaceholders(tpl.prompt, tpl.inputs);
  const addFiles = async () => {
    try {
      const paths = await pickFiles(true);
      if (!paths.length) return;
      await allowRendererPaths(paths);
      const list = [...tpl.attachments];
      for (const p of paths) {
        const name = p.split(/[\\/]/).filter(Boolean).pop() ?? p;
        const i = list.findIndex((a) => a.name === name);
        if (i >= 0) list[i] = { ...list[i], path: p };
        else if (list.length < MAX_ATTACHMENTS) list.push({ name, path: p });
      }
      update({ attachments: list });
    } catch (e) {
      console.warn("[template:editor] attachment pick failed", e);
    }
  };

  return (
    <div className="template-editor" data-testid="template-editor" role="dialog">
      <div className="template-editor-head">
        <button type="button" className="icon-button" onClick={back}>
          <ArrowLeft size={14} /> {t("template.detail.backToList")}
        </button>
        <h2>{editingId ? tpl.title || t("template.edit.title.edit") : t("template.edit.title.new")}</h2>
      </div>
      <div className="template-editor-body">
        <label>
          {t("template.edit.field.title")}
          <input
            value={tpl.title}
            data-testid="template-editor-title"
            placeholder={t("template.edit.placeholder.title")}
            onChange={(e) => update({ title: e.target.value })}
          />
        </label>
        <label>
          {t("template.edit.field.author")}
          <input value={tpl.author ?? ""} onChange={(e) => update({ author: e.target.value })} />
        </label>
        <h3>{t("template.edit.section.requirements")}</h3>
        {tpl.inputs.map((input, i) => (
          <InputRow
            key={i}
            input={input}
            index={i}
            count={tpl.inputs.length}
            onChange={(x) => update({ inputs: tpl.inputs.map((y, n) => (n === i ? x : y)) })}
            onMove={(d) => {
              const list = [...tpl.inputs];
              const j = i + d;
              if (j < 0 || j >= list.length) return;
              [list[i], list[j]] = [list[j], list[i]];
              update({ inputs: list });
            }}
            onRemove={() => update({ inputs: tpl.inputs.filter((_, n) => n !== i) })}
          />
        ))}
        <button
          type="button"
          className="secondary-button"
          data-testid="template-editor-add-input"
          disabled={tpl.inputs.length >= MAX_INPUTS}
          onClick={() => update({ inputs: [...tpl.inputs, newField(tpl.inputs.length + 1)] })}
        >
          <Plus size={14} /> {t("template.edit.inputs.add")}
        </button>
        <h3>{t("template.edit.section.attachments")}</h3>
        <p className="muted">{t("template.edit.section.attachments.hint")}</p>
        {tpl.attachments.map((a, i) => (
          <div key={a.name} className="template-attachment-row">
            <span>{a.name}</span>
            <input
              value={a.description ?? ""}
              placeholder={t("template.edit.attachment.description.placeholder")}
              onChange={(e) =>
                update({
                  attachments: tpl.attachments.map((x, n) => (n === i ? { ...x, description: e.target.value } : x)),
                })
              }
            />
            <button
              type="button"
              className="icon-button"
              onClick={() => update({ attachments: tpl.attachments.filter((_, n) => n !== i) })}
            >
              <X size={12} />
            </button>
          </div>
        ))}
        <button
          type="button"
          className="secondary-button"
          data-testid="template-editor-add-file"
          disabled={tpl.attachments.length >= MAX_ATTACHMENTS}
          onClick={() => void addFiles()}
        >
          <Plus size={14} /> {t("template.edit.attachments.add")}
        </button>
        <h3>{t("template.edit.section.prompt")}</h3>
        <p className="muted">{t("template.edit.prompt.atHint")}</p>
        <div className="template-prompt-wrap">
          <textarea
            ref={promptRef}
            rows={8}
            value={tpl.prompt}
            data-testid="template-editor-prompt"
            placeholder={t("template.edit.placeholder.prompt")}
            onChange={(e) => {
              update({ prompt: e.target.value });
              const m = mentionQuery(e.target.value, e.target.selectionStart ?? e.target.value.length);
              setMention(m);
              setRow(0);
            }}
            onKeyDown={(e) => {
              if (!mention) return;
              if (e.key === "ArrowDown") setRow((r) => Math.min(rows.length - 1, r + 1));
              else if (e.key === "ArrowUp") setRow((r) => Math.max(0, r - 1));
              else if ((e.key === "Enter" || e.key === "Tab") && rows[row]) choose(rows[row]);
              else if (e.key === "Escape") setMention(null);
              else return;
              e.preventDefault();
              e.stopPropagation();
            }}
            onFocus={() => blurTimer.current && clearTimeout(blurTimer.current)}
            onBlur={() => {
              blurTimer.current = setTimeout(() => setMention(null), 100);
              if (
                !autoDone.current &&
                tpl.prompt.trim() &&
                !tpl.description.trim() &&
                !tpl.sections.process.trim() &&
                !tpl.sections.output.trim()
              ) {
                autoDone.current = true;
                void autofill();
              }
            }}
          />
          {mention && (
            <div className="menu template-mention" data-testid="template-mention-menu">
              {rows.length ? (
                rows.map((r, i) => (
                  <button
                    key={i}
                    type="button"
                    className={i === row ? "template-popover-row active" : "template-popover-row"}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      choose(r);
                    }}
                  >
                    {r.kind === "input"
                      ? r.input.label || r.input.name
                      : r.kind === "file"
                        ? r.file.name
                        : t("template.edit.mention.create", {
                            name: r.name || t("template.edit.mention.create.fallback"),
                          })}
                  </button>
                ))
              ) : (
                <div className="muted">{t("template.edit.mention.noMatch")}</div>
              )}
            </div>
          )}
        </div>
        {unbound.length > 0 && (
          <div className="template-warning" data-testid="template-editor-lint">
            {t("template.edit.lint.unboundVar", { names: unbound.join(", ") })}
          </div>
        )}
        <label>
          {t("template.edit.section.summary")}
          <input
            value={tpl.description}
            data-testid="template-editor-description"
            placeholder={t("template.edit.placeholder.description")}
            onChange={(e) => update({ description: e.target.value })}
          />
        </label>
        <label>
          {t("template.edit.section.workflow")}
          <textarea
            rows={3}
            value={tpl.sections.process}
            placeholder={t("template.edit.section.process.placeholder")}
            onChange={(e) => update({ sections: { ...tpl.sections, process: e.target.value } })}
          />
        </label>
        <label>
          {t("template.edit.section.outcome")}
          <textarea
            rows={3}
            value={tpl.sections.output}
            placeholder={t("template.edit.section.output.placeholder")}
            onChange={(e) => update({ sections: { ...tpl.sections, output: e.target.value } })}
          />
        </label>
        <button type="button" className="secondary-button" disabled={generating} onClick={() => void autofill()}>
          {t(generating ? "template.edit.action.autofill.busy" : "template.edit.action.autofill")}
        </button>
      </div>
      {error && (
        <div className="template-error" data-testid="template-editor-error">
          {error}
        </div>
      )}
      {toast && <div className="toast">{toast}</div>}
      <div className="template-editor-foot">
        <button
          type="button"
          className="send-button"
          data-testid="template-editor-save"
          disabled={saving || generating || locked}
          title={locked ? t("template.edit.lock.pendingUnpublish") : undefined}
          onClick={() => void save()}
        >
          {t(AUTH_IS_ENTERPRISE ? "template.edit.action.submitReview" : "template.edit.action.submit")}
        </button>
      </div>
      {confirm && (
        <div className="template-confirm" role="alertdialog">
          <strong>{t("template.edit.confirm.cancel.title")}</strong>
          <p>{t("template.edit.confirm.cancel.desc")}</p>
          <button type="button" className="secondary-button" onClick={() => setConfirm(false)}>
            {t("template.edit.confirm.cancel.cancel")}
          </button>
          <button type="button" className="send-button" onClick={() => useTemplateStore.getState().closeEditor()}>
            {t("template.edit.confirm.cancel.confirm")}
          </button>
        </div>
      )}
    </div>
  );
}
