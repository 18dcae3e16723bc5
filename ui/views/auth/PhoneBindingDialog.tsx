// Shown while the signed-in user has no bound phone; it cannot be dismissed.
import { useEffect, useState } from "react";
import { errorText } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { useAuthStore } from "../../stores/auth";
import { bindPhoneWithCode, sendPhoneBindingCode } from "../../stores/phoneBinding";

/** Digits only, without a leading country code 86, at most 11. */
export function normalizePhoneInput(text: string): string {
  let d = text.replace(/\D/g, "");
  if (d.startsWith("86") && d.length > 11) d = d.slice(2);
  return d.slice(0, 11);
}
export const isValidPhone = (p: string) => /^1[3-9]\d{9}$/.test(p);

function Bold({ text }: { text: string }) {
  const parts = text.split(/\{bold\}|\{\/bold\}/);
  return <>{parts.map((p, i) => (i % 2 === 1 ? <strong key={i}>{p}</strong> : <span key={i}>{p}</span>))}</>;
}

export function PhoneAnnouncement({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  return (
    <div className="gate-overlay" onClick={onClose} data-testid="phone-announcement">
      <div className="gate-card" onClick={(e) => e.stopPropagation()}>
        <h2>{t("phoneAnnouncement.title")}</h2>
        {["greeting", "body1", "deadline", "warning", "body2", "closing"].map((k) => (
          <p key={k}>
            <Bold text={t("phoneAnnouncement." + k)} />
          </p>
        ))}
        <button type="button" className="btn" onClick={onClose}>
          {t("phoneAnnouncement.close")}
        </button>
      </div>
    </div>
  );
}

export function PhoneBindingDialog() {
  const t = useTranslate();
  const phase = useAuthStore((s) => s.phase);
  const user = useAuthStore((s) => s.user);
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [countdown, setCountdown] = useState(0);
  const [sending, setSending] = useState(false);
  const [binding, setBinding] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const [message, setMessage] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const [confirmForce, setConfirmForce] = useState(false);
  const [announcement, setAnnouncement] = useState(false);

  useEffect(() => {
    if (countdown <= 0) return;
    const id = setTimeout(() => setCountdown((n) => n - 1), 1000);
    return () => clearTimeout(id);
  }, [countdown]);

  if (phase !== "authenticated" || !user || user.phoneBound) return null;
  const valid = isValidPhone(phone);

  const send = async () => {
    setSending(true);
    try {
      await sendPhoneBindingCode(phone, "bind_new");
      setCountdown(60);
      setMessage({ kind: "ok", text: t("phoneBinding.codeSent") });
    } catch (e) {
      setMessage({ kind: "error", text: errorText(e) });
    } finally {
      setSending(false);
    }
  };
  const bind = async (force: boolean) => {
    setBinding(true);
    try {
      await bindPhoneWithCode({ phone, code, force });
      setMessage({ kind: "ok", text: t("phoneBinding.bindSuccess") });
      await useAuthStore.getState().retry();
    } catch (e) {
      const text = errorText(e);
      if (/already bound/i.test(text)) {
        if (!force) setConfirmForce(true);
        else setMessage({ kind: "error", text: t("phoneBinding.alreadyBound") });
      } else setMessage({ kind: "error", text });
    } finally {
      setBinding(false);
    }
  };

  return (
    <div className="gate" data-testid="phone-binding">
      <div className="gate-card">
        <h1>{t("phoneBinding.title")}</h1>
        <p>{t("phoneBinding.desc")}</p>
        <div className="phone-row">
          <span className="phone-prefix">+86</span>
          <input
            id="phone-binding-phone"
            inputMode="numeric"
            placeholder="13800138000"
            value={phone}
            onChange={(e) => setPhone(normalizePhoneInput(e.target.value))}
          />
          <button
            type="button"
            className="btn"
            data-testid="phone-send-code"
            disabled={!valid || sending || countdown > 0}
            onClick={() => void send()}
          >
            {countdown > 0 ? `${countdown}s` : t("phoneBinding.sendCode")}
          </button>
        </div>
        <input
          id="phone-binding-code"
          inputMode="numeric"
          placeholder={t("phoneBinding.codePlaceholder")}
          value={code}
          onChange={(e) => setCode(e.target.value.replace(/\D/g, "").slice(0, 8))}
        />
        {message ? (
          <p
            className={message.kind === "error" ? "gate-error-text" : "gate-ok-text"}
            data-testid="phone-binding-message"
          >
            {message.text}
          </p>
        ) : null}
        <button
          type="button"
          className="btn primary"
          data-testid="phone-bind"
          disabled={!valid || !code || binding || leaving}
          onClick={() => void bind(false)}
        >
          {t("phoneBinding.bind")}
        </button>
        <div className="gate-links">
          <button type="button" className="btn link" onClick={() => void useAuthStore.getState().retry()}>
            {t("phoneBinding.recheck")}
          </button>
          <button
            type="button"
            className="btn link"
            onClick={() => {
              setLeaving(true);
              void useAuthStore
                .getState()
                .logout({ continueOnServerError: true })
                .catch((e: unknown) => setMessage({ kind: "error", text: errorText(e) }))
                .finally(() => setLeaving(false));
            }}
          >
            {t("phoneBinding.switchAccount")}
          </button>
          <button type="button" className="btn link" onClick={() => setAnnouncement(true)}>
            {t("phoneBinding.viewAnnouncement")}
          </button>
        </div>
      </div>
      {announcement ? <PhoneAnnouncement onClose={() => setAnnouncement(false)} /> : null}
      {confirmForce ? (
        <div className="gate-overlay" onClick={() => setConfirmForce(false)} data-testid="phone-force-confirm">
          <div className="gate-card" onClick={(e) => e.stopPropagation()}>
            <h2>{t("phoneBinding.forceConfirmTitle")}</h2>
            <p>{t("phoneBinding.forceConfirmDesc")}</p>
            <button type="button" className="btn" onClick={() => setConfirmForce(false)}>
              {t("phoneBinding.forceCancel")}
            </button>
            <button
              type="button"
              className="btn primary"
              data-testid="phone-force-bind"
              onClick={() => {
                setConfirmForce(false);
                void bind(true);
              }}
            >
              {t("phoneBinding.forceConfirmButton")}
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
