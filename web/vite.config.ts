/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vite";
import solid from "vite-plugin-solid";

const AT_POLYFILL_MARKER = "<!-- inline:at-polyfill -->";
const AT_POLYFILL_FILE = join(dirname(fileURLToPath(import.meta.url)), "src/shell/at-polyfill.js");

// Puts src/shell/at-polyfill.js into index.html as a classic inline script, so it
// runs before any module while its source stays testable on its own.
export function inlineAtPolyfill(): Plugin {
  return {
    name: "velquor:inline-at-polyfill",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        const source = readFileSync(AT_POLYFILL_FILE, "utf8").trim();
        if (/<\/script/i.test(source)) {
          throw new Error(`${AT_POLYFILL_FILE} must not contain a closing script tag`);
        }
        const parts = html.split(AT_POLYFILL_MARKER);
        if (parts.length !== 2) {
          throw new Error(`index.html must contain "${AT_POLYFILL_MARKER}" exactly once`);
        }
        return parts.join(`<script>\n${source}\n</script>`);
      },
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [inlineAtPolyfill(), solid(), tailwindcss()],
  build: {
    outDir: "dist",
    // One style sheet for the whole page, and no preload links or helper:
    // every file comes from the program itself.
    cssCodeSplit: false,
    modulePreload: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
