// What the page benches share: their page built from the page's own sources, served on
// loopback, and opened in headless Chromium until it writes its result into its title
// ("DONE {json}" or "FAILED ...").
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

export const web = join(dirname(fileURLToPath(import.meta.url)), "../web");

/** Debian's headless browser, or undefined where it is not installed. */
export const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find(existsSync);

/** The Vite configuration of a bench page in `folder` (the config file's own folder). */
export function benchPageConfig(folder, plugins) {
  return {
    root: folder,
    base: "./",
    plugins,
    // As the page itself builds them: workers may load parts of themselves on demand.
    worker: { format: "es" },
    build: { outDir: join(folder, "dist"), emptyOutDir: true, modulePreload: false },
  };
}

/** Builds the bench page in `folder` with its vite.config.ts; answers the folder of the built page. */
export function buildBenchPage(folder) {
  // The bench page resolves its packages from the page's own node_modules.
  if (!existsSync(join(folder, "node_modules"))) symlinkSync(join(web, "node_modules"), join(folder, "node_modules"));
  execFileSync(join(web, "node_modules/.bin/vite"), ["build", "--config", join(folder, "vite.config.ts"), "--logLevel", "warn"], {
    stdio: "inherit",
  });
  return join(folder, "dist");
}

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
};

/**
 * Serves the built page on loopback: `data` maps addresses to bytes, `folders` lists
 * [address pattern, folder] pairs served from elsewhere; any other unknown address gets the page.
 * Answers the origin and a function that stops the server.
 */
export async function serveBenchPage(dist, { data = {}, folders = [] } = {}) {
  const server = createServer((request, response) => {
    const address = new URL(request.url, "http://x").pathname;
    const bytes = data[address];
    if (bytes) {
      response.writeHead(200, { "content-length": bytes.length, "content-type": "application/octet-stream" });
      response.end(request.method === "HEAD" ? undefined : bytes);
      return;
    }
    const base = folders.find(([pattern]) => pattern.test(address))?.[1] ?? dist;
    const path = normalize(join(base, address));
    if (!path.startsWith(base) || !existsSync(path) || path === base || path === `${base}/`) {
      response.writeHead(200, { "content-type": "text/html" }).end(readFileSync(join(dist, "index.html")));
      return;
    }
    response.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" }).end(readFileSync(path));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

/** Opens `url` in a fresh headless browser and answers the page's result once its title says DONE. */
export async function pageResult(url, { name, timeoutMs }) {
  const port = 9300 + Math.floor(Math.random() * 500);
  const profile = mkdtempSync(join(tmpdir(), `velquor-bench-${name}-`));
  const browser = spawn(
    chromium,
    [
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      `--remote-debugging-port=${port}`,
      "--window-size=1200,720",
      `--user-data-dir=${profile}`,
      url,
    ],
    { stdio: "ignore" },
  );
  try {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 500));
      try {
        const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
        const unescape = (t) => t.replace(/&quot;/g, '"').replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
        const titles = targets.filter((t) => t.type === "page").map((t) => unescape(t.title ?? ""));
        const title = titles.find((t) => t.startsWith("DONE ") || t.startsWith("FAILED")) ?? "";
        if (title.startsWith("DONE ")) return JSON.parse(title.slice(5));
        if (title.startsWith("FAILED")) throw new Error(title);
      } catch (error) {
        if (String(error).includes("FAILED")) throw error;
      }
    }
    throw new Error(`the ${name} page did not finish`);
  } finally {
    const exited = new Promise((r) => (browser.exitCode ?? browser.signalCode) !== null ? r() : browser.once("exit", r));
    browser.kill();
    await exited;
    try {
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch {
      // A browser helper still writing its profile: the folder is left in the temporary directory.
    }
  }
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The `--runs N` of the command line (a whole number from 1), 3 when it is not given. */
export function runCount(args = process.argv.slice(2)) {
  const { values } = parseArgs({ args, options: { runs: { type: "string" } }, strict: false });
  if (values.runs === undefined) return 3;
  const runs = Number(values.runs);
  if (!Number.isInteger(runs) || runs < 1) {
    console.error(`--runs wants a whole number from 1, not ${JSON.stringify(values.runs)}`);
    process.exit(2);
  }
  return runs;
}
