// The main area shows one full page at a time in place of the conversation: the notification
// centre, an account page (credits, feedback) or the template space. The page opened last wins,
// and starting or choosing a conversation leaves the centre and the account pages.
import { useEffect } from "react";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { useAccountPagesStore } from "../../views/accountPages/AccountPages";
import { useTemplateStore } from "../../views/templates/store";

type FullPage = "center" | "account" | "templates";

export function useOneFullPage(): void {
  useEffect(() => {
    // Closing a page may itself choose a conversation (the template space goes back to the one
    // it left); that is part of the switch, not a new choice.
    let switching = false;
    const leaveAllBut = (keep: FullPage | null) => {
      if (switching) return;
      switching = true;
      try {
        if (keep !== "center" && useUIStore.getState().notificationCenterOpen)
          useUIStore.getState().closeNotificationCenter();
        if (keep !== "account" && useAccountPagesStore.getState().page) useAccountPagesStore.getState().close();
        if (keep !== "templates" && keep !== null && useTemplateStore.getState().showTemplateSpace)
          useTemplateStore.getState().closeTemplateSpace();
      } finally {
        switching = false;
      }
    };
    const stops = [
      useUIStore.subscribe((s, prev) => {
        if (s.notificationCenterOpen && !prev.notificationCenterOpen) leaveAllBut("center");
      }),
      useAccountPagesStore.subscribe((s, prev) => {
        if (s.page && s.page !== prev.page) leaveAllBut("account");
      }),
      useTemplateStore.subscribe((s, prev) => {
        if (s.showTemplateSpace && !prev.showTemplateSpace) leaveAllBut("templates");
      }),
      // A new or chosen conversation (the template space follows its own rule for that).
      useSessionStore.subscribe((s, prev) => {
        if (s.activeSessionId !== prev.activeSessionId) leaveAllBut(null);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
}
