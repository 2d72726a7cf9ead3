/// <reference types="vitest/config" />
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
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

const WEB_DIR = dirname(fileURLToPath(import.meta.url));

// The page's part of the deployment values built into the program (context/deployment.json),
// for a page that runs outside the desktop shell, where nobody hands them over.
const PAGE_DEPLOYMENT_KEYS = [
  "service_api_base",
  "analytics_endpoint",
  "analytics_site_domain",
  "captcha_script_url",
  "captcha_tenant_prefix",
  "captcha_scene_id",
  "product_site",
  "documentation_site",
  "static_files_base",
  "payment_checkout_origin",
] as const;

export function builtInPageDeployment(): Record<string, string> {
  const all = JSON.parse(readFileSync(join(WEB_DIR, "../context/deployment.json"), "utf8")) as Record<string, unknown>;
  const out: Record<string, string> = {};
  for (const key of PAGE_DEPLOYMENT_KEYS) if (typeof all[key] === "string") out[key] = all[key];
  return out;
}

export const FONT_WEIGHTS = [300, 400, 500, 600] as const;

// Subsets the embedded Chinese font at build time (web/fonts/subset_fonts.py, cached in
// node_modules/.cache) and ships it as dist/fonts/velquor-sans-<weight>.woff2, the files
// that src/kit/fonts.css names.
export function embeddedFonts(): Plugin {
  return {
    name: "velquor:embedded-fonts",
    apply: "build",
    generateBundle() {
      const cache = join(WEB_DIR, "node_modules/.cache/velquor-fonts");
      const out = join(cache, "out");
      execFileSync("/usr/bin/python3", [join(WEB_DIR, "fonts/subset_fonts.py"), out, cache, join(WEB_DIR, "src")], {
        stdio: ["ignore", "inherit", "inherit"],
      });
      for (const weight of FONT_WEIGHTS) {
        const fileName = `fonts/velquor-sans-${weight}.woff2`;
        this.emitFile({ type: "asset", fileName, source: readFileSync(join(out, `velquor-sans-${weight}.woff2`)) });
      }
    },
  };
}

// The PDF renderer's character maps and standard fonts, served to it from the page's own files.
export function pdfRendererAssets(): Plugin {
  return {
    name: "velquor:pdf-renderer-assets",
    apply: "build",
    generateBundle() {
      const root = join(WEB_DIR, "node_modules/pdfjs-dist");
      for (const folder of ["cmaps", "standard_fonts"]) {
        for (const name of readdirSync(join(root, folder))) {
          if (name.startsWith("LICENSE")) continue;
          this.emitFile({
            type: "asset",
            fileName: `${folder}/${name}`,
            source: readFileSync(join(root, folder, name)),
          });
        }
      }
    },
  };
}

export default defineConfig({
  base: "/",
  // Development builds of the program load the page from exactly this address
  // (src/platform/webview/page_origin.hpp); never move to another port.
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  define: { __VELQUOR_BUILT_IN_DEPLOYMENT__: JSON.stringify(builtInPageDeployment()) },
  plugins: [inlineAtPolyfill(), solid(), tailwindcss(), embeddedFonts(), pdfRendererAssets()],
  worker: { format: "es" },
  build: {
    outDir: "dist",
    // One style sheet for the whole page, and no preload links or helper:
    // every file comes from the program itself.
    cssCodeSplit: false,
    modulePreload: false,
    // Function names stay: the page's console lines name the function that logged them.
    rolldownOptions: {
      output: { minify: { compress: { keepNames: { function: true, class: true } }, mangle: { keepNames: true } } },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    unstubGlobals: true,
    // The suite runs beside the native builds' tests on machines with two cores, where a test
    // that renders a whole view can wait seconds for its turn.
    testTimeout: 60_000,
  },
});
