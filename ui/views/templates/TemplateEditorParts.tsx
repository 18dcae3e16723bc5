// The sections of the template editor's form: the fields the template asks for, its reference
// files, the prompt with its "@" menu, and the summary texts.
import { useRef, type RefObject } from "react";
import { Plus, X } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { MAX_ATTACHMENTS, MAX_INPUTS, newField, type MentionRow } from "./authoring";
import type { TemplateRecord } from "./format";
import { TemplateInputRow } from "./TemplateInputRow";
import type { MentionMenu } from "./useMentionMenu";
import type { TemplatePatch } from "./useTemplateDraft";

// A click on a menu row blurs the prompt first; the menu stays long enough to take the click.
const MENU_CLOSE_AFTER_BLUR_MS = 100;

export function EditorInputs({ inputs, update }: { inputs: TemplateRecord["inputs"]; update: TemplatePatch }) {
  const t = useTranslate();
  return (
    <>
      <h3>{t("template.edit.section.requirements")}</h3>
      {inputs.map((input, i) => (
        <TemplateInputRow
          key={i}
          input={input}
          index={i}
          count={inputs.length}
          onChange={(x) => update({ inputs: inputs.map((y, n) => (n === i ? x : y)) })}
          onMove={(d) => {
            const list = [...inputs];
            const j = i + d;
            if (j < 0 || j >= list.length) return;
            [list[i], list[j]] = [list[j], list[i]];
            update({ inputs: list });
          }}
          onRemove={() => update({ inputs: inputs.filter((_, n) => n !== i) })}
        />
      ))}
      <button
        type="button"
        className="secondary-button"
        data-testid="template-editor-add-input"
        disabled={inputs.length >= MAX_INPUTS}
        onClick={() => update({ inputs: [...inputs, newField(inputs.length + 1)] })}
      >
        <Plus size={14} /> {t("template.edit.inputs.add")}
      </button>
    </>
  );
}

export function EditorAttachments(props: {
  attachments: TemplateRecord["attachments"];
  update: TemplatePatch;
  onAdd(): void;
}) {
  const t = useTranslate();
  const { attachments, update } = props;
  return (
    <>
      <h3>{t("template.edit.section.attachments")}</h3>
      <p className="muted">{t("template.edit.section.attachments.hint")}</p>
      {attachments.map((a, i) => (
        <div key={a.name} className="template-attachment-row">
          <span>{a.name}</span>
          <input
            value={a.description ?? ""}
            placeholder={t("template.edit.attachment.description.placeholder")}
            onChange={(e) =>
              update({
                attachments: attachments.map((x, n) => (n === i ? { ...x, description: e.target.value } : x)),
              })
            }
          />
          <button
            type="button"
            className="icon-button"
            onClick={() => update({ attachments: attachments.filter((_, n) => n !== i) })}
          >
            <X size={12} />
          </button>
        </div>
      ))}
      <button
        type="button"
        className="secondary-button"
        data-testid="template-editor-add-file"
        disabled={attachments.length >= MAX_ATTACHMENTS}
        onClick={props.onAdd}
      >
        <Plus size={14} /> {t("template.edit.attachments.add")}
      </button>
    </>
  );
}

export function PromptField(props: {
  tpl: TemplateRecord;
  update: TemplatePatch;
  mention: MentionMenu;
  promptRef: RefObject<HTMLTextAreaElement | null>;
  onAutofill(): void;
}) {
  const t = useTranslate();
  const { tpl, update, mention, promptRef } = props;
  const autoDone = useRef(false);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Leaving a written prompt while every summary text is empty fills them in once.
  const wantsAutofill = () =>
    !autoDone.current &&
    tpl.prompt.trim() &&
    !tpl.description.trim() &&
    !tpl.sections.process.trim() &&
    !tpl.sections.output.trim();
  return (
    <>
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
            mention.follow(e.target.value, e.target.selectionStart ?? e.target.value.length);
          }}
          onKeyDown={mention.onKeyDown}
          onFocus={() => blurTimer.current && clearTimeout(blurTimer.current)}
          onBlur={() => {
            blurTimer.current = setTimeout(mention.close, MENU_CLOSE_AFTER_BLUR_MS);
            if (wantsAutofill()) {
              autoDone.current = true;
              props.onAutofill();
            }
          }}
        />
        {mention.open && <MentionList rows={mention.rows} active={mention.row} onChoose={mention.choose} />}
      </div>
    </>
  );
}

function MentionList(props: { rows: MentionRow[]; active: number; onChoose(r: MentionRow): void }) {
  const t = useTranslate();
  return (
    <div className="menu template-mention" data-testid="template-mention-menu">
      {props.rows.length ? (
        props.rows.map((r, i) => (
          <button
            key={i}
            type="button"
            className={i === props.active ? "template-popover-row active" : "template-popover-row"}
            onMouseDown={(e) => {
              e.preventDefault();
              props.onChoose(r);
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
  );
}

export function SummaryFields(props: {
  tpl: TemplateRecord;
  update: TemplatePatch;
  generating: boolean;
  onAutofill(): void;
}) {
  const t = useTranslate();
  const { tpl, update } = props;
  return (
    <>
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
      <button type="button" className="secondary-button" disabled={props.generating} onClick={props.onAutofill}>
        {t(props.generating ? "template.edit.action.autofill.busy" : "template.edit.action.autofill")}
      </button>
    </>
  );
}

export function ConfirmLeave({ onStay, onLeave }: { onStay(): void; onLeave(): void }) {
  const t = useTranslate();
  return (
    <div className="template-confirm" role="alertdialog">
      <strong>{t("template.edit.confirm.cancel.title")}</strong>
      <p>{t("template.edit.confirm.cancel.desc")}</p>
      <button type="button" className="secondary-button" onClick={onStay}>
        {t("template.edit.confirm.cancel.cancel")}
      </button>
      <button type="button" className="send-button" onClick={onLeave}>
        {t("template.edit.confirm.cancel.confirm")}
      </button>
    </div>
  );
}
