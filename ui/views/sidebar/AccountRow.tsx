// The account row at the bottom of the sidebar and its menu (settings, language, sign-out).
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Check, ChevronRight, Coins, Languages, LogOut, MessageSquareWarning, Settings } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { useAuthStore } from "../../stores/auth";
import { useUIStore, type Language } from "../../stores/ui";
import { useAccountPagesStore } from "../accountPages/AccountPages";

export function AccountRow() {
  const t = useTranslate();
  const user = useAuthStore((s) => s.user);
  const language = useUIStore((s) => s.language);
  const name = user?.nickname || user?.username || user?.email || t("sidebar.account");
  const initial = (user?.nickname || user?.username || user?.email || "U").charAt(0).toUpperCase();
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="account-row" data-testid="account-row">
          <span className="avatar">{initial}</span>
          <span className="title-text">{name}</span>
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" side="top" align="start" sideOffset={4} collisionPadding={8}>
          <div className="menu-label">{name}</div>
          <DropdownMenu.Item
            className="menu-item"
            data-testid="open-settings"
            onSelect={() => useUIStore.getState().openSettings()}
          >
            <Settings size={12} /> {t("settings.title")}
          </DropdownMenu.Item>
          <DropdownMenu.Sub>
            <DropdownMenu.SubTrigger className="menu-item" data-testid="language-menu">
              <Languages size={12} /> {t("settings.language")} <ChevronRight size={12} className="push-right" />
            </DropdownMenu.SubTrigger>
            <DropdownMenu.Portal>
              <DropdownMenu.SubContent className="menu" sideOffset={4} collisionPadding={8}>
                {(["zh", "en"] as Language[]).map((lang) => (
                  <DropdownMenu.Item
                    key={lang}
                    className="menu-item"
                    data-testid={"language-" + lang}
                    onSelect={() => useUIStore.getState().setLanguage(lang)}
                  >
                    {lang === language ? <Check size={12} /> : <span className="menu-icon-space" />}
                    {t("settings.language." + lang)}
                  </DropdownMenu.Item>
                ))}
              </DropdownMenu.SubContent>
            </DropdownMenu.Portal>
          </DropdownMenu.Sub>
          {user ? (
            <>
              <DropdownMenu.Item
                className="menu-item"
                data-testid="account-credits"
                onSelect={() => useAccountPagesStore.getState().open("credits")}
              >
                <Coins size={12} /> {t("quota.menu.credits")}
              </DropdownMenu.Item>
              <DropdownMenu.Item
                className="menu-item"
                data-testid="account-feedback"
                onSelect={() => useAccountPagesStore.getState().open("feedback")}
              >
                <MessageSquareWarning size={12} /> {t("feedback.menu")}
              </DropdownMenu.Item>
            </>
          ) : null}
          {user ? (
            <DropdownMenu.Item
              className="menu-item"
              data-testid="account-logout"
              onSelect={() =>
                void useAuthStore
                  .getState()
                  .logout({ continueOnServerError: true })
                  .catch(() => undefined)
              }
            >
              <LogOut size={12} /> {t("auth.logout")}
            </DropdownMenu.Item>
          ) : null}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
