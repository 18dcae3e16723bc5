// Assistant text as GitHub-flavoured markdown. Raw HTML is never rendered (it shows as text),
// images are not fetched, and links open only through the shell's opener.
import { memo, useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { Check, Copy } from "lucide-react";
import { openExternalUrl } from "../../bridge/opener";
import { safeExternalUrl } from "../../bridge/checks";
import { translate, useTranslate } from "../../i18n";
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

const components: Components = {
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
