// Pieces shared by the bell and the notification centre: the tags, the filters and which action
// addresses the page may open (http(s) only).
import { safeExternalUrl } from "../../transport/checks";
import type { Notice } from "../../stores/notifications";

export const pick = (language: string, zh: string, en: string) => (language === "zh" ? zh : en);

export type TypeFilter = "all" | "system" | "event";
export const typeFilters = (language: string): [TypeFilter, string][] => [
  ["all", pick(language, "全部", "All")],
  ["system", pick(language, "系统", "System")],
  ["event", pick(language, "事件", "Event")],
];

/** An action address the page may open: a well-formed http(s) address, nothing else. */
export function openableActionUrl(raw: string): string | null {
  const url = safeExternalUrl(raw);
  return url && /^https?:/i.test(url) ? url : null;
}

export function NoticeTags({ notice, language }: { notice: Notice; language: string }) {
  return (
    <span className="notice-tags">
      {notice.type === "system" ? (
        <span className="tag system">{pick(language, "系统", "System")}</span>
      ) : (
        <span className="tag event">
          <span className="event-dot" aria-hidden="true" />
          {pick(language, "事件", "Event")}
        </span>
      )}
      {notice.priority === "urgent" && <span className="tag urgent">{pick(language, "紧急", "Urgent")}</span>}
      {notice.priority === "important" && <span className="tag important">{pick(language, "重要", "Important")}</span>}
    </span>
  );
}
