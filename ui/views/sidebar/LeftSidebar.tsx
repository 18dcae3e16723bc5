// The session list of the active mode: create, open, pin, rename and delete sessions.
import { trackSessionCreated, trackSessionOpened } from "../../sync/analytics";
import { useEffect, useMemo, useRef, useState } from "react";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Check, Folder, FolderPlus, Loader2, MoreHorizontal, Pin, Plus, X } from "lucide-react";
import { appLogger } from "../../platform/logger";
import { newChat, setWorkDir } from "../../sync/commands";
import { deleteSessionBothSides, openSession } from "../../sync/sessionLoad";
import { translate, useTranslate } from "../../stores/texts";
import { useApprovalStore } from "../../stores/approvals";
import { getSelectedModel, modelRowsForMode } from "../../stores/models";
import {
  findSession,
  newSessionId,
  reusableEmptySession,
  useSessionStore,
  type SessionRecord,
} from "../../stores/session";
import type { Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";
import { sessionAgeLabel } from "./age";
import { displaySessionTitle } from "./sessionTitle";
import { useShownSidebarWidth } from "./width";
import { AccountRow } from "./AccountRow";
import { CloudHistorySection } from "../cloudHistory/CloudHistorySection";
import { folderOf, readRetained, removeFolder, selectFolder, writeRetained, type WorkspaceMode } from "./folders";
import { TemplateSpaceEntry } from "../templates/TemplateRoot";

const log = appLogger.child({ component: "LeftSidebar" });
const isWorkspace = (m: Mode) => m === "cowork" || m === "code";
export const AGE_REFRESH_MS = 30_000;

/** The kept folders with the mode's session folders first; the same object when nothing changes. */
function withSessionFolders(
  retained: Record<WorkspaceMode, string[]>,
  mode: Mode,
  sessions: SessionRecord[],
): Record<WorkspaceMode, string[]> {
  if (!isWorkspace(mode)) return retained;
  const key = mode as WorkspaceMode;
  const folders: string[] = [];
  for (const s of sessions) {
    const f = folderOf(s.workDir);
    if (f && !folders.includes(f)) folders.push(f);
  }
  const next = [...folders, ...retained[key].filter((f) => !folders.includes(f))];
  return JSON.stringify(next) === JSON.stringify(retained[key]) ? retained : { ...retained, [key]: next };
}

function groupSessions(
  list: SessionRecord[],
  retained: string[],
): { folder: string | null; sessions: SessionRecord[] }[] {
  const order: (string | null)[] = [...retained];
  const groups = new Map<string | null, SessionRecord[]>(retained.map((f) => [f, []]));
  for (const s of list) {
    const folder = folderOf(s.workDir);
    if (!groups.has(folder)) {
      groups.set(folder, []);
      if (folder !== null) order.push(folder);
    }
    groups.get(folder)!.push(s);
  }
  if (groups.has(null)) order.push(null);
  const sortGroup = (g: SessionRecord[]) =>
    [...g].sort(
      (a, b) => Number(b.pinned) - Number(a.pinned) || (b.createdAt || b.updatedAt) - (a.createdAt || a.updatedAt),
    );
  return order.map((folder) => ({ folder, sessions: sortGroup(groups.get(folder) ?? []) }));
}

export async function createSidebarSession(mode: Mode, folder?: string | null): Promise<void> {
  const ui = useUIStore.getState();
  let dir = folder ?? ui.workDir;
  if (isWorkspace(mode) && !dir) {
    dir = readRetained()[mode as "cowork" | "code"][0] ?? null;
    if (!dir) {
      window.dispatchEvent(new Event("halvon:open-workdir-selector"));
      ui.openWorkDirSelector();
      return;
    }
  }
  const empty = reusableEmptySession(mode, isWorkspace(mode) ? dir : null);
  if (empty) {
    useSessionStore.getState().setActiveSession(mode, empty.id);
    requestAnimationFrame(() => window.dispatchEvent(new Event("halvon:focus-composer")));
    return;
  }
  const row = mode === "cua" ? null : modelRowsForMode(mode)[0];
  const id = newSessionId(4);
  const titleKey = mode === "cua" ? "sidebar.newCUA" : mode === "chat" ? "sidebar.newChat" : "sidebar.newSession";
  const record: SessionRecord = {
    id,
    mode,
    title: translate(titleKey),
    createdAt: Date.now(),
    updatedAt: Date.now(),
    messageCount: 0,
    workDir: isWorkspace(mode) ? dir : null,
    pinned: false,
    ...(mode === "cua"
      ? { cuaProvider: "local" as const, corvaneChatHistoryId: null }
      : { reasoningModel: row?.modelId ?? getSelectedModel(), reasoningModelLabel: row?.label ?? null }),
  };
  useSessionStore.getState().addSession(mode, record, folder !== undefined);
  trackSessionCreated(record, useSessionStore.getState().sessions[mode].length);
  useSessionStore.getState().setActiveSession(mode, id);
  if (isWorkspace(mode) && dir) {
    useUIStore.getState().setWorkDir(dir, null);
    await setWorkDir(dir, id).catch((e) => console.warn("[LeftSidebar] set fallback work dir failed:", e));
  }
  await newChat(mode, id).catch((e) =>
    log.warn("sidebar.new_chat.failed", "new_chat failed", { data: { error: String(e) } }),
  );
  requestAnimationFrame(() => window.dispatchEvent(new Event("halvon:focus-composer")));
}

function SessionRow({
  session,
  mode,
  active,
  switching,
  onSelect,
  now,
}: {
  session: SessionRecord;
  mode: Mode;
  active: boolean;
  switching: boolean;
  onSelect: () => void;
  now: number;
}) {
  const t = useTranslate();
  const streaming = useSessionStore((s) => !!s.streaming[session.id]);
  const completed = useSessionStore((s) => !!s.recentlyCompleted[session.id]);
  const needsPermission = useApprovalStore(
    (s) =>
      s.pendingPermissions.some((p) => p.sessionId === session.id) ||
      s.pendingQuestions.some((q) => q.sessionId === session.id),
  );
  const [renaming, setRenaming] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  // Set when "Rename" is chosen: the menu must not hand the focus back to its button on closing,
  // or typing would reopen the menu and Enter would choose an item instead of saving the name.
  const renameChosen = useRef(false);
  useEffect(() => {
    if (!renaming) return;
    const el = input.current;
    el?.focus();
    el?.select();
  }, [renaming]);
  useEffect(() => {
    if (!confirmDelete) return;
    const cancel = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== "Escape") return;
      if (e.target instanceof Element && e.target.closest("[data-confirm-delete]")) return;
      setConfirmDelete(false);
    };
    window.addEventListener("keydown", cancel);
    window.addEventListener("mousedown", cancel);
    return () => {
      window.removeEventListener("keydown", cancel);
      window.removeEventListener("mousedown", cancel);
    };
  }, [confirmDelete]);
  const save = (value: string) => {
    setRenaming(false);
    const v = value.trim();
    if (v && v !== session.title) useSessionStore.getState().renameSession(mode, session.id, v, true);
  };
  return (
    <div className={`session-row${active ? " active" : ""}`} data-testid="session-row" data-session-id={session.id}>
      {renaming ? (
        <input
          ref={input}
          className="rename-input"
          defaultValue={displaySessionTitle(session, t)}
          placeholder={t("sidebar.renamePlaceholder")}
          onBlur={(e) => save(e.currentTarget.value)}
          data-testid="rename-input"
          onKeyDown={(e) => {
            // The row's own keys (and the window's Escape) must not see the keys typed here.
            e.stopPropagation();
            if (e.key === "Enter") {
              e.preventDefault();
              save(e.currentTarget.value);
            }
            if (e.key === "Escape") {
              e.preventDefault();
              setRenaming(false);
            }
          }}
        />
      ) : (
        <button type="button" className="session-title" onClick={onSelect}>
          {session.pinned && <Pin size={12} />}
          <span className="title-text">{displaySessionTitle(session, t)}</span>
        </button>
      )}
      <span className="session-status">
        {switching ? (
          <span title={t("sidebar.switching")}>
            <Loader2 size={12} className="spin" />
          </span>
        ) : streaming ? (
          <span title={t("sidebar.running")}>
            <Loader2 size={12} className="spin" />
          </span>
        ) : needsPermission ? (
          <span className="pulse" title={t("sidebar.needsPermission")} />
        ) : completed ? (
          <span title={t("sidebar.completed")}>
            <Check size={12} />
          </span>
        ) : null}
      </span>
      <span className="session-age">{sessionAgeLabel(session.updatedAt || session.createdAt, t, now)}</span>
      {confirmDelete ? (
        <button
          type="button"
          className="danger-button"
          data-confirm-delete
          onClick={() => {
            setConfirmDelete(false);
            void deleteSessionBothSides(mode, session.id);
          }}
        >
          {t("sidebar.deleteConfirm.confirm")}
        </button>
      ) : (
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <button type="button" className="icon-button session-more" aria-label={t("sidebar.moreActions")}>
              <MoreHorizontal size={14} />
            </button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content
              className="menu"
              sideOffset={4}
              collisionPadding={8}
              style={{ width: 160 }}
              onCloseAutoFocus={(e) => {
                if (!renameChosen.current) return;
                renameChosen.current = false;
                e.preventDefault();
                input.current?.focus();
                input.current?.select();
              }}
            >
              <DropdownMenu.Item
                className="menu-item"
                onSelect={() => useSessionStore.getState().pinSession(mode, session.id, !session.pinned)}
              >
                {t(session.pinned ? "sidebar.unpin" : "sidebar.pin")}
              </DropdownMenu.Item>
              <DropdownMenu.Item
                className="menu-item"
                onSelect={() => {
                  renameChosen.current = true;
                  setRenaming(true);
                }}
              >
                {t("sidebar.rename")}
              </DropdownMenu.Item>
              <DropdownMenu.Item className="menu-item danger" onSelect={() => setConfirmDelete(true)}>
                {t("sidebar.deleteSession")}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      )}
    </div>
  );
}

export function LeftSidebar() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  const width = useShownSidebarWidth();
  const sessions = useSessionStore((s) => s.sessions[mode]);
  const activeId = useSessionStore((s) => s.activeSessionId[mode]);
  const [switching, setSwitching] = useState<string | null>(null);
  const [switchError, setSwitchError] = useState(false);
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const latestSwitch = useRef(0);
  const [retained, setRetained] = useState(readRetained);
  const [removing, setRemoving] = useState<string | null>(null);
  // Ages ("2 min ago") move on while the window stays open.
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), AGE_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  const shownNow = Math.max(now, ...sessions.map((s) => s.updatedAt || 0));

  // A workspace mode keeps listing the folders it worked in, even once their sessions are gone.
  const merged = useMemo(() => withSessionFolders(retained, mode, sessions), [retained, mode, sessions]);
  if (merged !== retained) setRetained(merged);
  useEffect(() => {
    if (JSON.stringify(readRetained()) !== JSON.stringify(retained)) writeRetained(retained);
  }, [retained]);

  const groups = useMemo(
    () =>
      isWorkspace(mode)
        ? groupSessions(sessions, retained[mode as "cowork" | "code"])
        : groupSessions(
            sessions.map((s) => ({ ...s, workDir: null })),
            [],
          ),
    [mode, sessions, retained],
  );

  const select = async (s: SessionRecord) => {
    if (s.id === activeId || switching) return;
    trackSessionOpened(s, mode);
    const ticket = ++latestSwitch.current;
    const previous = activeId ? findSession(activeId) : null;
    const previousDir = useUIStore.getState().workDir;
    setSwitchError(false);
    setSwitching(s.id);
    const store = useSessionStore.getState();
    if (s.messageCount > 0 && !store.messages[s.id]?.length) store.setSessionLoading(s.id, true);
    store.setActiveSession(mode, s.id);
    try {
      const result = await openSession(mode, s.id, isWorkspace(mode) ? s.workDir : null, {
        gitBranch: s.gitBranch,
        clearWorkDirWhenMissing: !isWorkspace(mode),
      });
      if (ticket !== latestSwitch.current) return;
      if (result !== "loading") useSessionStore.getState().setSessionLoading(s.id, false);
    } catch (error) {
      if (ticket !== latestSwitch.current) return;
      console.warn("[LeftSidebar] select session failed:", error);
      useSessionStore.getState().setSessionLoading(s.id, false);
      useSessionStore.getState().setActiveSession(mode, previous?.id ?? null);
      if (previous) {
        await openSession(mode, previous.id, isWorkspace(mode) ? previous.workDir : null, {
          gitBranch: previous.gitBranch,
        }).catch((e) => console.warn("[LeftSidebar] rollback session selection failed:", e));
      } else useUIStore.getState().setWorkDir(previousDir, null);
      setSwitchError(true);
    } finally {
      if (ticket === latestSwitch.current) setSwitching(null);
    }
  };

  const newLabel = mode === "cua" ? "sidebar.newCUA" : mode === "chat" ? "sidebar.newChat" : "sidebar.newSession";
  const emptyLabel = mode === "cua" ? "sidebar.noCUAs" : mode === "chat" ? "sidebar.noChats" : "sidebar.noSessions";
  const multi = groups.length > 1;
  return (
    <aside className="left-sidebar" style={{ width }} data-testid="left-sidebar">
      <button
        type="button"
        className="new-session-button"
        data-testid="new-session"
        onClick={() => void createSidebarSession(mode)}
      >
        <Plus size={14} /> {t(newLabel)}
      </button>
      {isWorkspace(mode) && (
        <button
          type="button"
          className="new-session-button"
          onClick={() => window.dispatchEvent(new Event("halvon:add-new-workdir"))}
        >
          <FolderPlus size={14} /> {t("workdir.selector.addNew")}
        </button>
      )}
      <TemplateSpaceEntry />
      {switchError && (
        <div className="error-strip" role="alert">
          <span>{t("sidebar.switchFailed")}</span>
          <button
            type="button"
            className="icon-button"
            aria-label={t("sidebar.switchFailedDismiss")}
            onClick={() => setSwitchError(false)}
          >
            <X size={12} />
          </button>
        </div>
      )}
      <div className="session-groups">
        {isWorkspace(mode) && <div className="sidebar-heading">{t("sidebar.projects")}</div>}
        {sessions.length === 0 && groups.every((g) => !g.sessions.length) && (
          <div className="sidebar-empty">{t(emptyLabel)}</div>
        )}
        {groups.map((g) => {
          const key = g.folder ?? "__general__";
          const activeIndex = g.sessions.findIndex((s) => s.id === activeId);
          const open = expanded[key] || activeIndex >= 5;
          const shown = multi && g.sessions.length > 5 && !open ? g.sessions.slice(0, 5) : g.sessions;
          return (
            <div key={key} className="session-group">
              {isWorkspace(mode) && (
                <div className="group-header">
                  <Folder size={12} />
                  <button
                    type="button"
                    className="group-name"
                    title={g.folder ?? ""}
                    onClick={() => {
                      if (g.folder) void selectFolder(mode as WorkspaceMode, g.folder);
                    }}
                  >
                    {g.folder ? g.folder.split(/[\\/]/).filter(Boolean).pop() : t("sidebar.general")}
                  </button>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={t(newLabel)}
                    onClick={() => void createSidebarSession(mode, g.folder)}
                  >
                    <Plus size={12} />
                  </button>
                  {g.folder &&
                    (removing === g.folder ? (
                      <button
                        type="button"
                        className="danger-button"
                        onClick={() => {
                          setRemoving(null);
                          void removeFolder(mode as WorkspaceMode, g.folder!).then(() => setRetained(readRetained()));
                        }}
                      >
                        {t("sidebar.deleteConfirm.confirm")}
                      </button>
                    ) : (
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={t("workdir.selector.remove")}
                        onClick={() => setRemoving(g.folder)}
                      >
                        <X size={12} />
                      </button>
                    ))}
                </div>
              )}
              {shown.map((s) => (
                <SessionRow
                  key={s.id}
                  session={s}
                  mode={mode}
                  active={s.id === activeId}
                  switching={switching === s.id}
                  onSelect={() => void select(s)}
                  now={shownNow}
                />
              ))}
              {multi && g.sessions.length > 5 && (
                <button
                  type="button"
                  className="link-button"
                  onClick={() => setExpanded({ ...expanded, [key]: !open })}
                >
                  {open
                    ? t("sidebar.showRecentSessionsShort")
                    : t("sidebar.hiddenSessions", { count: g.sessions.length - 5 })}
                </button>
              )}
            </div>
          );
        })}
      </div>
      <CloudHistorySection />
      <AccountRow />
    </aside>
  );
}
