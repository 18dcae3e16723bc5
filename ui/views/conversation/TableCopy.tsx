// Markdown tables with two copy buttons: as a Markdown table and as tab-separated rows.
import { useRef, useState, type ReactNode } from "react";
import { useTranslate } from "../../stores/texts";
import { copyText } from "../copy";

export function tableAsMarkdown(head: string[][], body: string[][]): string {
  const clean = (c: string) => c.replace(/\s+/g, " ").trim().replace(/\|/g, "\\|");
  const rows = [...head, ...body].map((r) => r.map(clean));
  const width = Math.max(0, ...rows.map((r) => r.length));
  const pad = (r: string[]) => [...r, ...Array(width - r.length).fill("")];
  const line = (r: string[]) => "| " + pad(r).join(" | ") + " |";
  const header = head.length ? head.map((r) => r.map(clean)) : [Array(width).fill("")];
  return [...header.map(line), line(Array(width).fill("---")), ...body.map((r) => line(r.map(clean)))].join("\n");
}

export function tableAsTsv(head: string[][], body: string[][]): string {
  return [...head, ...body].map((r) => r.join("\t")).join("\n");
}

function cells(table: HTMLTableElement, part: "thead" | "tbody"): string[][] {
  return [...table.querySelectorAll(`${part} tr`)].map((tr) =>
    [...tr.querySelectorAll("th,td")].map((c) => c.textContent ?? ""),
  );
}

export function CopyableTable({ children }: { children: ReactNode }) {
  const t = useTranslate();
  const ref = useRef<HTMLTableElement>(null);
  const [done, setDone] = useState<"md" | "tsv" | null>(null);
  const copy = (kind: "md" | "tsv") => {
    const t = ref.current;
    if (!t) return;
    const head = cells(t, "thead");
    const body = cells(t, "tbody");
    void copyText(kind === "md" ? tableAsMarkdown(head, body) : tableAsTsv(head, body)).then(() => {
      setDone(kind);
      setTimeout(() => setDone(null), 2000);
    });
  };
  return (
    <div className="md-table">
      <div className="md-table-actions">
        <button type="button" className="icon-button" title={t("table.copyMarkdown")} onClick={() => copy("md")}>
          {done === "md" ? t("table.copied") : "MD"}
        </button>
        <button type="button" className="icon-button" title={t("table.copyTsv")} onClick={() => copy("tsv")}>
          {done === "tsv" ? t("table.copied") : "XLS"}
        </button>
      </div>
      <table ref={ref}>{children}</table>
    </div>
  );
}
