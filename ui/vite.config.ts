import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Build settings come from HALVON_* variables at build time. Until the sign-in screens exist,
// a plain build is a test build ("dev") with the sign-in gate off; HALVON_APP_ENV=prod makes the
// production build, which always keeps the gate on.
function buildSettings(): Record<string, string> {
  const env = process.env;
  const appEnv = (env.HALVON_APP_ENV ?? "dev").trim() || "dev";
  const out: Record<string, string> = {
    APP_ENV: appEnv,
    AUTH_FLAVOR: env.HALVON_AUTH_FLAVOR ?? "personal",
    SIGNIN_GATE: env.HALVON_SIGNIN_GATE ?? (appEnv === "prod" || appEnv === "production" ? "on" : "off"),
    MODEL_API_BASE_URL: env.HALVON_MODEL_API_BASE_URL ?? "",
    ACCOUNT_CENTER_URL: env.HALVON_ACCOUNT_CENTER_URL ?? "",
    APP_VERSION: env.HALVON_APP_VERSION ?? "",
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
