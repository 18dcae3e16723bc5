// What the credits panel shows without a signed-in account: the plan, credits and orders all come
// from the account, so the panel says so instead of waiting for figures that cannot arrive.
import { useLocalProviderActive } from "../../stores/modelProviders";
import { useTranslate } from "../../stores/texts";

export function SignedOutCredits() {
  const t = useTranslate();
  const ownProvider = useLocalProviderActive();
  return (
    <section className="cloud-panel credits-panel" data-testid="credits-panel">
      <div className="credits-card" data-testid="credits-signed-out">
        <h3>{t("quota.signedOut.title")}</h3>
        <p className="muted">{t("quota.signedOut.desc")}</p>
        {ownProvider && <p className="muted">{t("quota.signedOut.ownProvider")}</p>}
      </div>
    </section>
  );
}
