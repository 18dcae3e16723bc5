// A page over the conversation for the credits panel or the feedback form, opened from the
// account menu. The settings screen hosts the same panels in its account and diagnostics sections.
import { ArrowLeft } from "lucide-react";
import { create } from "zustand";
import { useTranslate } from "../../stores/texts";
import { CreditsPanel } from "../credits/CreditsPanel";
import { FeedbackForm } from "../feedback/FeedbackForm";

export type AccountPage = "credits" | "feedback";

export const useAccountPagesStore = create<{
  page: AccountPage | null;
  open: (p: AccountPage) => void;
  close: () => void;
}>()((set) => ({
  page: null,
  open: (page) => set({ page }),
  close: () => set({ page: null }),
}));

export function AccountPages() {
  const t = useTranslate();
  const page = useAccountPagesStore((s) => s.page);
  if (!page) return null;
  return (
    <section className="account-page" data-testid={"account-page-" + page}>
      <button
        type="button"
        className="secondary-button"
        data-testid="account-page-back"
        onClick={() => useAccountPagesStore.getState().close()}
      >
        <ArrowLeft size={12} /> {t("feedback.back")}
      </button>
      {page === "credits" ? <CreditsPanel /> : <FeedbackForm key="feedback" />}
    </section>
  );
}
