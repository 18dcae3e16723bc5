import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { buildSettings } from "./build-settings";

// The shell serves the build from its own scheme, so every asset URL must be relative,
// and the page must carry no inline script (the content security policy forbids it).
export default defineConfig({
  base: "./",
  plugins: [react()],
  define: { __HALVON_BUILD__: JSON.stringify(buildSettings(process.env)) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
