// One field the template asks for, in the editor: its label and order in a line, and when opened,
// its type, whether it is required, its description, accepted files, options and default.
import { useState } from "react";
import { ArrowDown, ArrowUp, Trash2, X } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { changeInputType, nameFromLabel } from "./authoring";
import { defaultByType, INPUT_TYPES, normalizeAccept, type InputType, type TemplateInput } from "./format";

type OnChange = (i: TemplateInput) => void;
// The accepted file types as typed: kept by the row, so the text survives the details closing.
type AcceptText = [string, (text: string) => void];

export function TemplateInputRow({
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
  onChange: OnChange;
  onMove: (d: number) => void;
  onRemove: () => void;
}) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const accept = useState((input.accept ?? []).join(", "));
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
      {open && <InputDetails input={input} accept={accept} onChange={onChange} />}
    </div>
  );
}

function InputDetails({ input, accept, onChange }: { input: TemplateInput; accept: AcceptText; onChange: OnChange }) {
  const t = useTranslate();
  return (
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
        <input value={input.description ?? ""} onChange={(e) => onChange({ ...input, description: e.target.value })} />
      </label>
      {input.type === "file" && <AcceptField input={input} accept={accept} onChange={onChange} />}
      {(input.type === "select" || input.type === "multiselect") && <OptionList input={input} onChange={onChange} />}
      {input.type !== "file" && <DefaultField input={input} onChange={onChange} />}
    </div>
  );
}

function AcceptField(props: { input: TemplateInput; accept: AcceptText; onChange: OnChange }) {
  const t = useTranslate();
  const { input, onChange } = props;
  const [accept, setAccept] = props.accept;
  return (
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
  );
}

function OptionList({ input, onChange }: { input: TemplateInput; onChange: OnChange }) {
  const t = useTranslate();
  return (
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
  );
}

function DefaultField({ input, onChange }: { input: TemplateInput; onChange: OnChange }) {
  const t = useTranslate();
  const def = Array.isArray(input.default)
    ? input.default.join(", ")
    : input.default === undefined
      ? ""
      : String(input.default);
  return (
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
  );
}
