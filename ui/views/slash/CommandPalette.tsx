// The menu of slash commands above the composer while the input starts with "/".
import { useTranslate } from "../../stores/texts";
import { useToolsStore } from "../../stores/tools";
import { useUIStore } from "../../stores/ui";
import { getCommandArgPolicy, searchCommands, type SlashCommand } from "./commands";
import "../changes/changes.css";

const NO_SKILLS: unknown[] = [];

/** The menu's query: the text after "/" when the input is a command word with no line break. */
export function paletteQuery(text: string): string | null {
  if (!text.startsWith("/") || text.includes("\n")) return null;
  return text.slice(1);
}

export function usePaletteRows(query: string | null): SlashCommand[] {
  const mode = useUIStore((s) => s.activeMode);
  const language = useUIStore((s) => s.language);
  const skills = useToolsStore((s) => s.skills[mode] ?? NO_SKILLS);
  if (query === null || /\s/.test(query)) return [];
  return searchCommands(query, mode, language, skills);
}

export function CommandPalette(props: {
  rows: SlashCommand[];
  active: number;
  onSelect: (c: SlashCommand) => void;
  onHover: (i: number) => void;
}) {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  return (
    <div className="slash-menu" role="listbox" data-testid="slash-menu">
      {props.rows.length === 0 && <div className="slash-row muted">{t("slash.noMatch")}</div>}
      {props.rows.map((c, i) => {
        const policy = getCommandArgPolicy(c);
        return (
          <div
            key={c.name}
            role="option"
            aria-selected={i === props.active}
            className={"slash-row" + (i === props.active ? " active" : "")}
            data-testid="slash-row"
            onMouseEnter={() => props.onHover(i)}
            onMouseDown={(e) => {
              e.preventDefault();
              props.onSelect(c);
            }}
          >
            <strong>/{c.name}</strong>
            <span className="slash-desc">{language === "zh" ? c.descriptionZh : c.description}</span>
            {policy !== "none" && (
              <span className="slash-tag">{t(policy === "required" ? "slash.required" : "slash.optional")}</span>
            )}
            {c.source && (
              <span className="slash-tag" data-testid="slash-source">
                {t(c.source === "plugin" ? "slash.plugin" : `slash.source.${c.source}`)}
              </span>
            )}
          </div>
        );
      })}
    </div>
  );
}
