// Assistant text as GitHub-flavoured markdown. Raw HTML is never rendered (it shows as text),
// images are not fetched, and links open only through the shell's opener.
import { memo, useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { Check, CheckCircle2, Copy, Loader2, XCircle } from "lucide-react";
import { openExternalUrl } from "../../transport/opener";
import { safeExternalUrl } from "../../transport/checks";
import { translate, useTranslate } from "../../stores/texts";
import { useUIStore } from "../../stores/ui";
import { useHighlightPlugins } from "./highlight";
import { copyText } from "../copy";
import { CopyableTable } from "./TableCopy";

function textOf(node: ReactNode): string {
  if (node === null || node === undefined || typeof node === "boolean") return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (typeof node === "object" && "props" in node)
    return textOf((node as { props: { children?: ReactNode } }).props.children);
  return "";
}

function CodeBlock({ language, code, children }: { language: string; code: string; children?: ReactNode }) {
  const t = useTranslate();
  const [copied, setCopied] = useState(false);
  return (
    <div className="code-block">
      <div className="code-block-header">
        <span>{language || t("code.label")}</span>
        <button
          type="button"
          className="icon-button"
          aria-label={t("code.copy")}
          onClick={() => {
            void copyText(code.replace(/\n$/, "")).then(() => {
              setCopied(true);
              setTimeout(() => setCopied(false), 2000);
            });
          }}
        >
          {copied ? <Check size={14} /> : <Copy size={14} />}
          <span>{copied ? t("code.copied") : t("code.copy")}</span>
        </button>
      </div>
      <pre>
        <code className={language ? "hljs language-" + language : undefined}>{children ?? code}</code>
      </pre>
    </div>
  );
}

/** A link that cannot be opened says so instead of doing nothing. */
function MarkdownLink({ href, children }: { href?: string; children?: ReactNode }) {
  const safe = safeExternalUrl(href);
  return (
    <a
      href={safe ?? undefined}
      rel="noopener noreferrer"
      target="_blank"
      title={safe ?? undefined}
      onClick={(e) => {
        e.preventDefault();
        const notify = () => useUIStore.getState().showToast(translate("link.openFailed"));
        if (!safe) return notify();
        void openExternalUrl(safe).then((opened) => {
          if (!opened) notify();
        });
      }}
    >
      {children}
    </a>
  );
}

/** The children without the first `count` characters of their leading text. */
function dropLeadingText(children: ReactNode, count: number): ReactNode {
  const list = Array.isArray(children) ? [...(children as ReactNode[])] : [children];
  let left = count;
  const out: ReactNode[] = [];
  for (const child of list) {
    if (left > 0 && (typeof child === "string" || typeof child === "number")) {
      const text = String(child);
      out.push(text.slice(left));
      left = Math.max(0, left - text.length);
    } else if (left > 0) {
      // Formatting inside the marker: the paragraph shows as plain text.
      return textOf(children).slice(count);
    } else out.push(child);
  }
  return out;
}

/**
 * The engine writes its progress as paragraphs "[[goal:<state>]] text" (state success, failed,
 * anything else running) and "[[action]] text"; they show as status lines, not as the markers.
 */
function Paragraph({ children }: { children?: ReactNode }) {
  const text = textOf(children);
  const goal = /^\[\[goal:([^\]]*)\]\]/.exec(text);
  if (goal) {
    const state = goal[1].trim().toLowerCase();
    const icon =
      state === "success" ? (
        <CheckCircle2 size={14} className="goal-success" />
      ) : state === "failed" ? (
        <XCircle size={14} className="goal-failed" />
      ) : (
        <Loader2 size={14} className="spin goal-running" />
      );
    return (
      <p
        className="goal-line"
        data-testid="goal-line"
        data-state={state === "success" || state === "failed" ? state : "running"}
      >
        {icon} <span>{dropLeadingText(children, goal[0].length)}</span>
      </p>
    );
  }
  if (text.startsWith("[[action]]"))
    return (
      <p className="action-line" data-testid="action-line">
        {dropLeadingText(children, "[[action]]".length)}
      </p>
    );
  return <p>{children}</p>;
}

const components: Components = {
  p: ({ children }) => <Paragraph>{children}</Paragraph>,
  pre: ({ children }) => {
    const child = Array.isArray(children) ? children[0] : children;
    const props = (
      child && typeof child === "object" && "props" in child
        ? (child as { props: { className?: string; children?: ReactNode } }).props
        : {}
    ) as {
      className?: string;
      children?: ReactNode;
    };
    const language = /language-([\w+#.-]+)/.exec(props.className ?? "")?.[1] ?? "";
    return (
      <CodeBlock language={language} code={textOf(props.children)}>
        {props.children}
      </CodeBlock>
    );
  },
  code: ({ className, children }) => {
    const code = textOf(children);
    if (/language-/.test(className ?? "") || code.includes("\n")) {
      return (
        <CodeBlock language={/language-([\w+#.-]+)/.exec(className ?? "")?.[1] ?? ""} code={code}>
          {children}
        </CodeBlock>
      );
    }
    return <code className="inline-code">{children}</code>;
  },
  a: ({ href, children }) => <MarkdownLink href={href}>{children}</MarkdownLink>,
  table: ({ children }) => <CopyableTable>{children}</CopyableTable>,
  // Remote images would leave the machine unasked; show the description instead.
  img: ({ alt }) => <span className="md-image-alt">{alt ? `[${alt}]` : "[image]"}</span>,
};

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}
/** HTML written in the markdown is shown as the text it is, never parsed into elements. */
function remarkHtmlAsText() {
  const walk = (node: MdNode) => {
    if (node.type === "html") node.type = "text";
    node.children?.forEach(walk);
  };
  return (tree: MdNode) => walk(tree);
}

const remarkPlugins = [remarkGfm, remarkHtmlAsText];

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const rehypePlugins = useHighlightPlugins(text.includes("```") || text.includes("~~~"));
  return (
    <div className="markdown">
      <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components}>
        {text}
      </ReactMarkdown>
    </div>
  );
});
