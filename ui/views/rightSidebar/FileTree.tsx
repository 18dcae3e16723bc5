// The work directory as a tree in the right sidebar: expand folders, open files with their
// default application, search by name. It reloads shortly after the engine reports written files.
import { ChevronDown, ChevronRight, File, Folder, FolderOpen, MoreHorizontal, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { copyText } from "../copy";
import {
  DEBOUNCE_MS,
  listFolder,
  MAX_LEVELS,
  parentFolder,
  RELOAD_DEPTH,
  searchTree,
  type TreeEntry,
} from "./fileTree";
import { useLatest, useResetOn } from "../hooks";

/** Opens a path with its default application, falling back to opening the folder that holds it. */
export async function openOrReveal(path: string): Promise<void> {
  try {
    await invokeCommand("open_path", { path });
  } catch {
    await invokeCommand("open_path", { path: parentFolder(path) }).catch(() => undefined);
  }
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

interface TreeState {
  root: TreeEntry[];
  children: Record<string, TreeEntry[]>;
  expanded: Set<string>;
}

/** The tree of a folder; listed again whenever the folder or the mode changes. */
export function useFileTree(root: string | null, mode: string) {
  const [state, setState] = useState<TreeState>({ root: [], children: {}, expanded: new Set() });
  const [loading, setLoading] = useState(() => !!root);
  const [error, setError] = useState<string | null>(null);
  const stateRef = useLatest(state);
  const generation = useRef(0);

  // Lists the tree; whoever starts it has shown that it is loading.
  const list = useCallback(async () => {
    if (!root) return;
    const gen = ++generation.current;
    try {
      const top = await listFolder(root);
      // Folders the user opened are listed again, as deep as five levels.
      const children: Record<string, TreeEntry[]> = {};
      const expanded = new Set(stateRef.current.expanded);
      const depthOf = (p: string) => p.slice(root.length).split("/").filter(Boolean).length;
      for (const folder of [...expanded].sort((a, b) => depthOf(a) - depthOf(b))) {
        if (depthOf(folder) > RELOAD_DEPTH) continue;
        try {
          children[folder] = await listFolder(folder);
        } catch {
          expanded.delete(folder);
        }
      }
      if (gen !== generation.current) return;
      setState({ root: top, children, expanded });
      setError(null);
    } catch (err) {
      if (gen === generation.current) setError(errorText(err));
    } finally {
      if (gen === generation.current) setLoading(false);
    }
  }, [root, stateRef]);

  const reload = useCallback(() => {
    if (!root) return Promise.resolve();
    setLoading(true);
    return list();
  }, [root, list]);

  const toggle = useCallback(
    async (folder: string) => {
      const s = stateRef.current;
      if (s.expanded.has(folder)) {
        const expanded = new Set(s.expanded);
        expanded.delete(folder);
        setState({ ...s, expanded });
        return;
      }
      let listed = s.children[folder];
      if (!listed) listed = await listFolder(folder).catch(() => []);
      const now = stateRef.current;
      setState({
        ...now,
        children: { ...now.children, [folder]: listed },
        expanded: new Set(now.expanded).add(folder),
      });
    },
    [stateRef],
  );

  // Another folder or mode starts from an empty tree, listed afresh (below).
  useResetOn([root, mode], () => {
    setState({ root: [], children: {}, expanded: new Set() });
    setError(null);
    setLoading(!!root);
  });
  useEffect(() => {
    void list();
  }, [list, mode]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onDirty = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void reload(), DEBOUNCE_MS);
    };
    window.addEventListener("halvon:file-tree-dirty", onDirty);
    return () => {
      window.removeEventListener("halvon:file-tree-dirty", onDirty);
      if (timer) clearTimeout(timer);
    };
  }, [reload]);

  return { state, loading, error, reload, toggle };
}

function RowMenu({ entry, onClose }: { entry: TreeEntry; onClose: () => void }) {
  const t = useTranslate();
  const item = (label: string, run: () => unknown) => (
    <button
      type="button"
      className="link-button"
      onClick={() => {
        onClose();
        void run();
      }}
    >
      {label}
    </button>
  );
  return (
    <div className="file-menu" role="menu" data-testid="file-menu">
      {item(t(entry.isDir ? "files.openFolder" : "files.open"), () => openOrReveal(entry.path))}
      {item(t("files.revealInFolder"), () =>
        invokeCommand("open_path", { path: parentFolder(entry.path) }).catch(() => undefined),
      )}
      {item(t("files.copyPath"), () => copyText(entry.path))}
    </div>
  );
}

function Rows(props: {
  entries: TreeEntry[];
  level: number;
  tree: TreeState;
  toggle: (p: string) => void;
  menu: string | null;
  setMenu: (p: string | null) => void;
}) {
  const { entries, level, tree } = props;
  return (
    <>
      {entries.map((e) => {
        const open = e.isDir && tree.expanded.has(e.path);
        return (
          <div key={e.path}>
            <div
              className="rs-row file-row"
              style={{ paddingLeft: level * 12 }}
              title={e.path}
              data-testid="file-row"
              data-path={e.path}
            >
              <button
                type="button"
                className="file-name grow"
                onClick={() => (e.isDir ? props.toggle(e.path) : void openOrReveal(e.path))}
              >
                {e.isDir ? (
                  open ? (
                    <ChevronDown size={12} />
                  ) : (
                    <ChevronRight size={12} />
                  )
                ) : (
                  <span className="file-pad" />
                )}
                {e.isDir ? open ? <FolderOpen size={13} /> : <Folder size={13} /> : <File size={13} />}
                <span>{e.name}</span>
              </button>
              <button
                type="button"
                className="icon-button"
                aria-label="…"
                onClick={() => props.setMenu(props.menu === e.path ? null : e.path)}
              >
                <MoreHorizontal size={12} />
              </button>
            </div>
            {props.menu === e.path && <RowMenu entry={e} onClose={() => props.setMenu(null)} />}
            {open && level + 1 < MAX_LEVELS && (
              <Rows {...props} entries={tree.children[e.path] ?? []} level={level + 1} />
            )}
          </div>
        );
      })}
    </>
  );
}

/** The header buttons of the files section. */
export function FileTreeActions({ root, loading, onReload }: { root: string; loading: boolean; onReload: () => void }) {
  const t = useTranslate();
  return (
    <>
      <button
        type="button"
        className="icon-button"
        title={t("files.openProjectFolder")}
        aria-label={t("files.openProjectFolder")}
        onClick={() => void openOrReveal(root)}
      >
        <FolderOpen size={13} />
      </button>
      <button
        type="button"
        className={"icon-button" + (loading ? " spinning" : "")}
        title={t("files.load")}
        aria-label={t("files.load")}
        data-testid="files-reload"
        onClick={onReload}
      >
        <RefreshCw size={13} />
      </button>
    </>
  );
}

export function FileTree({ root, tree }: { root: string; tree: ReturnType<typeof useFileTree> }) {
  const t = useTranslate();
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<TreeEntry[] | null>(null);
  const [menu, setMenu] = useState<string | null>(null);

  useEffect(() => {
    if (!query.trim()) return;
    let live = true;
    const timer = setTimeout(() => {
      void searchTree(root, query).then((r) => live && setResults(r));
    }, DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, root]);

  return (
    <div className="file-tree" data-testid="file-tree">
      <input
        className="file-search"
        value={query}
        placeholder={t("files.searchPlaceholder")}
        aria-label={t("files.searchPlaceholder")}
        data-testid="file-search"
        onChange={(e) => {
          setQuery(e.target.value);
          if (!e.target.value.trim()) setResults(null);
        }}
      />
      {tree.error ? (
        <div className="approval-detail" role="alert" data-testid="files-error">
          <div>{t("files.loadFailed")}</div>
          <div className="muted">{t("files.loadFailedHint", { error: tree.error })}</div>
        </div>
      ) : results ? (
        results.length ? (
          <Rows entries={results} level={0} tree={tree.state} toggle={tree.toggle} menu={menu} setMenu={setMenu} />
        ) : (
          <div className="muted">{t("files.noResults")}</div>
        )
      ) : (
        <Rows
          entries={tree.state.root}
          level={0}
          tree={tree.state}
          toggle={(p) => void tree.toggle(p)}
          menu={menu}
          setMenu={setMenu}
        />
      )}
    </div>
  );
}
