// Small building blocks of the settings sections: a labelled row, a toggle, choice cards.
import type { ReactNode } from "react";

export function Row(props: { label: ReactNode; desc?: ReactNode; children?: ReactNode; testId?: string }) {
  return (
    <div className="settings-row" data-testid={props.testId}>
      <div className="settings-row-text">
        <div className="settings-row-label">{props.label}</div>
        {props.desc && <div className="settings-row-desc">{props.desc}</div>}
      </div>
      <div className="settings-row-control">{props.children}</div>
    </div>
  );
}

export function Toggle(props: {
  checked: boolean;
  onChange(v: boolean): void;
  label: string;
  testId?: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      disabled={props.disabled}
      className={"settings-switch" + (props.checked ? " on" : "")}
      data-testid={props.testId}
      onClick={() => props.onChange(!props.checked)}
    >
      <span className="settings-switch-knob" />
    </button>
  );
}

export function Cards<T extends string>(props: {
  value: T;
  options: { value: T; title: string; desc?: string; badge?: string }[];
  onChange(v: T): void;
  testId?: string;
}) {
  return (
    <div className="settings-cards" role="radiogroup" data-testid={props.testId}>
      {props.options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={props.value === o.value}
          className={"settings-card" + (props.value === o.value ? " selected" : "")}
          data-testid={props.testId ? props.testId + "-" + o.value : undefined}
          onClick={() => props.onChange(o.value)}
        >
          <strong>
            {o.title} {o.badge && <span className="settings-badge">{o.badge}</span>}
          </strong>
          {o.desc && <span className="settings-row-desc">{o.desc}</span>}
        </button>
      ))}
    </div>
  );
}

/** A line of feedback that goes away by itself. */
export function Feedback({ text, error }: { text: string | null; error?: boolean }) {
  if (!text) return null;
  return (
    <div className={"settings-feedback" + (error ? " error" : "")} role="status" data-testid="settings-feedback">
      {text}
    </div>
  );
}
