// The cloud computer-use history in the sidebar (cua mode with the cloud provider): paged list,
// opening an entry as a local "cua" conversation, and deleting it on both sides.
import { useEffect, useRef, useState } from "react";
import { Loader2, Trash2 } from "lucide-react";
import { newChat } from "../../sync/commands";
import { deleteSessionBothSides } from "../../sync/sessionLoad";
import { useTranslate } from "../../stores/texts";
import { useAuthStore } from "../../stores/auth";
import {
  historyToMessages,
  HISTORY_PAGE_SIZE,
  useCloudHistoryStore,
  type HistoryEntry,
} from "../../stores/cloudHistory";
import { newSessionId, useSessionStore, type SessionRecord } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { sessionAgeLabel } from "../sidebar/age";

const linkedSessions = (historyId: string) =>
  useSessionStore
    .getState()
    .sessions.cua.filter((s) => s.cuaProvider === "saas" && s.corvaneChatHistoryId === historyId);

export async function openHistoryEntry(entry: HistoryEntry, t: (k: string) => string): Promise<string> {
  const store = useCloudHistoryStore.getState();
  const detail = await store.fetchHistoryDetail(entry.id);
  const messages = historyToMessages(detail, t);
  const existing = linkedSessions(entry.id)[0];
  const id = existing?.id ?? newSessionId();
  const now = Date.now();
  const record: SessionRecord = {
    id,
    mode: "cua",
    title: detail.name || entry.name || detail.content[0]?.command || t("sidebar.newCUA"),
    createdAt: existing?.createdAt ?? (detail.createdAt || entry.createdAt || now),
    updatedAt: detail.updatedAt || entry.updatedAt || now,
    messageCount: messages.length,
    workDir: null,
    pinned: existing?.pinned ?? false,
    cuaProvider: "saas",
    corvaneChatHistoryId: entry.id,
    worktreeBranch: null,
  };
  const sessions = useSessionStore.getState();
  // A new cua record starts on the local provider; the cloud link is set on it afterwards.
  if (!existing) sessions.addSession("cua", record);
  sessions.updateSession("cua", id, record);
  sessions.setSessionMessages(id, messages);
  sessions.setActiveSession("cua", id);
  store.setSelectedHistoryId(entry.id);
  await newChat("cua", id);
  return id;
}

export function CloudHistorySection() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  const provider = useUIStore((s) => s.cuaProvider);
  const signedIn = useAuthStore((s) => s.phase === "authenticated");
  const { list, loading, loadingMore, error, selectedHistoryId, hasMore } = useCloudHistoryStore();
  const activeHistoryId = useSessionStore((s) => {
    const id = s.activeSessionId.cua;
    return id ? (s.sessions.cua.find((x) => x.id === id)?.corvaneChatHistoryId ?? null) : null;
  });
  const [confirming, setConfirming] = useState<string | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const shown = mode === "cua" && provider === "saas" && signedIn;

  useEffect(() => {
    if (!shown) {
      useCloudHistoryStore.getState().clear();
      return;
    }
    useCloudHistoryStore
      .getState()
      .refreshList()
      .catch((e) => console.warn("[LeftSidebar] refresh SaaS CUA history failed:", e));
  }, [shown]);

  useEffect(() => {
    if (shown && activeHistoryId) useCloudHistoryStore.getState().setSelectedHistoryId(activeHistoryId);
  }, [shown, activeHistoryId]);

  // A list that does not fill its box loads the next page.
  useEffect(() => {
    const box = boxRef.current;
    if (!shown || !box || !hasMore || loading || loadingMore || !list.length) return;
    if (box.scrollHeight <= box.clientHeight + 24)
      void useCloudHistoryStore
        .getState()
        .loadMore()
        .catch((e) => console.warn("[LeftSidebar] load more SaaS CUA history failed:", e));
  }, [shown, list, hasMore, loading, loadingMore]);

  if (!shown) return null;
  const onScroll = () => {
    const box = boxRef.current;
    const s = useCloudHistoryStore.getState();
    if (!box || !s.list.length) return;
    const rowHeight = box.scrollHeight / s.list.length;
    const row = Math.floor((box.scrollTop + box.clientHeight / 2) / rowHeight);
    if (Math.floor(row / HISTORY_PAGE_SIZE) + 1 >= s.currentPage)
      void s.loadMore().catch((e) => console.warn("[LeftSidebar] load more SaaS CUA history failed:", e));
  };
  const remove = async (entry: HistoryEntry) => {
    try {
      await useCloudHistoryStore.getState().deleteHistory(entry.id);
    } catch (e) {
      console.warn("[LeftSidebar] delete Corvane history failed:", e);
      return;
    }
    for (const s of linkedSessions(entry.id))
      await deleteSessionBothSides("cua", s.id).catch((e) =>
        console.warn("[LeftSidebar] delete local CUA session after Corvane delete failed:", e),
      );
    await useCloudHistoryStore
      .getState()
      .refreshList()
      .catch((e) => console.warn("[LeftSidebar] refresh SaaS CUA history failed:", e));
  };

  return (
    <div className="cloud-history" data-testid="cloud-history">
      <div className="sidebar-heading">
        {t("sidebar.cuaCloudHistory")} {loading && <Loader2 size={12} className="spin" />}
      </div>
      {!list.length && (
        <div className="sidebar-empty">{error || t(loading ? "sidebar.cuaCloudLoading" : "sidebar.cuaCloudEmpty")}</div>
      )}
      <div className="cloud-history-list" ref={boxRef} onScroll={onScroll}>
        {list.map((e) => (
          <div
            key={e.id}
            className={e.id === (activeHistoryId ?? selectedHistoryId) ? "session-row active" : "session-row"}
            data-testid="cloud-history-row"
          >
            <button
              type="button"
              className="session-title"
              onClick={() =>
                void openHistoryEntry(e, t).catch((err) =>
                  console.warn("[LeftSidebar] select Corvane history failed:", err),
                )
              }
            >
              {e.name || t("sidebar.newCUA")}
            </button>
            {confirming === e.id ? (
              <button
                type="button"
                className="danger-button"
                onClick={() => {
                  setConfirming(null);
                  void remove(e);
                }}
              >
                {t("sidebar.deleteConfirm.confirm")}
              </button>
            ) : (
              <>
                <span className="muted small session-age">
                  {sessionAgeLabel(e.updatedAt < 1e11 ? e.updatedAt * 1000 : e.updatedAt, t)}
                </span>
                <button
                  type="button"
                  className="icon-button session-delete"
                  aria-label={t("sidebar.deleteSession")}
                  onClick={() => setConfirming(e.id)}
                >
                  <Trash2 size={12} />
                </button>
              </>
            )}
          </div>
        ))}
      </div>
    </div>
  );
}
