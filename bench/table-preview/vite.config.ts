// Builds the preview bench page from the page's own sources (run through run.mjs).
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: here,
  base: "./",
  plugins: [solid(), tailwindcss()],
  build: { outDir: join(here, "dist"), emptyOutDir: true, modulePreload: false },
});
