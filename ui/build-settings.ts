// The page's build settings, from HALVON_* variables at build time (vite.config.ts hands them to
// the page as `__HALVON_BUILD__`). A plain build is a test build ("dev") that talks to the local
// development cloud and lets the user pick an environment; HALVON_APP_ENV=prod (or "production")
// makes the production build, which knows no development cloud address unless one is given here.
// Every build keeps the sign-in gate on.

// Where `make run` starts the development cloud's account centre and identity service.
const DEV_ACCOUNT_CENTER_URL = "http://127.0.0.1:18081";
const DEV_AUTH_ENV_CONFIG_URL = "http://127.0.0.1:7880/api/environments";

export function isProdAppEnv(appEnv: string): boolean {
  const v = appEnv.trim().toLowerCase();
  return v === "prod" || v === "production";
}

export function buildSettings(env: Record<string, string | undefined>): Record<string, string> {
  const appEnv = (env.HALVON_APP_ENV ?? "dev").trim() || "dev";
  const isProd = isProdAppEnv(appEnv);
  const out: Record<string, string> = {
    APP_ENV: appEnv,
    AUTH_FLAVOR: env.HALVON_AUTH_FLAVOR ?? "personal",
    SIGNIN_GATE: "on",
    MODEL_API_BASE_URL: env.HALVON_MODEL_API_BASE_URL ?? "",
    ACCOUNT_CENTER_URL: env.HALVON_ACCOUNT_CENTER_URL ?? (isProd ? "" : DEV_ACCOUNT_CENTER_URL),
    APP_VERSION: env.HALVON_APP_VERSION ?? "",
    SUPPORT_EMAIL: env.HALVON_SUPPORT_EMAIL ?? "",
    ANALYTICS_KEY: env.HALVON_ANALYTICS_KEY ?? "",
    ANALYTICS_HOST: env.HALVON_ANALYTICS_HOST ?? "",
    ANALYTICS_DEBUG: env.HALVON_ANALYTICS_DEBUG ?? "",
    AUTH_ENV_KEY: env.HALVON_AUTH_ENV_KEY ?? "",
    AUTH_ENV_CONFIG_URL: env.HALVON_AUTH_ENV_CONFIG_URL ?? (isProd ? "" : DEV_AUTH_ENV_CONFIG_URL),
    LOCAL_NGINX_ACCOUNT_CENTER_URL: env.HALVON_LOCAL_NGINX_ACCOUNT_CENTER_URL ?? "",
  };
  for (const [k, v] of Object.entries(env)) {
    if (k.startsWith("HALVON_FEATURE_") && typeof v === "string") out[k] = v;
  }
  return out;
}
