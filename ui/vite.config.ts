import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Build settings come from HALVON_* variables at build time. A plain build is a test build ("dev")
// that talks to the local development cloud and lets the user pick an environment;
// HALVON_APP_ENV=prod makes the production build. Every build keeps the sign-in gate on.
function buildSettings(): Record<string, string> {
  const env = process.env;
  const appEnv = (env.HALVON_APP_ENV ?? "dev").trim() || "dev";
  const isProd = appEnv === "prod" || appEnv === "production";
  const out: Record<string, string> = {
    APP_ENV: appEnv,
    AUTH_FLAVOR: env.HALVON_AUTH_FLAVOR ?? "personal",
    SIGNIN_GATE: "on",
    MODEL_API_BASE_URL: env.HALVON_MODEL_API_BASE_URL ?? "",
    ACCOUNT_CENTER_URL: env.HALVON_ACCOUNT_CENTER_URL ?? (isProd ? "" : "http://127.0.0.1:18081"),
    APP_VERSION: env.HALVON_APP_VERSION ?? "",
    SUPPORT_EMAIL: env.HALVON_SUPPORT_EMAIL ?? "",
    ANALYTICS_KEY: env.HALVON_ANALYTICS_KEY ?? "",
    ANALYTICS_HOST: env.HALVON_ANALYTICS_HOST ?? "",
    ANALYTICS_DEBUG: env.HALVON_ANALYTICS_DEBUG ?? "",
    AUTH_ENV_KEY: env.HALVON_AUTH_ENV_KEY ?? "",
    AUTH_ENV_CONFIG_URL: env.HALVON_AUTH_ENV_CONFIG_URL ?? (isProd ? "" : "http://127.0.0.1:7880/api/environments"),
    LOCAL_NGINX_ACCOUNT_CENTER_URL: env.HALVON_LOCAL_NGINX_ACCOUNT_CENTER_URL ?? "",
  };
  for (const [k, v] of Object.entries(env)) {
    if (k.startsWith("HALVON_FEATURE_") && typeof v === "string") out[k] = v;
  }
  return out;
}

// The shell serves the build from its own scheme, so every asset URL must be relative,
// and the page must carry no inline script (the content security policy forbids it).
export default defineConfig({
  base: "./",
  plugins: [react()],
  define: { __HALVON_BUILD__: JSON.stringify(buildSettings()) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
