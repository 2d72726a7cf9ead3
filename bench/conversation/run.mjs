// Runs the conversation bench in headless Chromium: builds the bench page, serves it on
// loopback, opens it once as the conversation view and once as plain text, and prints the
// ratios. Usage: node bench/conversation/run.mjs [--runs N]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, symlinkSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../web");
const runs = Number(process.argv[process.argv.indexOf("--runs") + 1] || 3);
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find(existsSync);
if (!chromium) {
  console.error("headless Chromium not found (Debian package chromium)");
  process.exit(2);
}

// The bench page resolves its packages from the page's own node_modules.
if (!existsSync(join(here, "node_modules"))) symlinkSync(join(web, "node_modules"), join(here, "node_modules"));
execFileSync(join(web, "node_modules/.bin/vite"), ["build", "--config", join(here, "vite.config.ts"), "--logLevel", "warn"], {
  stdio: "inherit",
});

const dist = join(here, "dist");
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
const server = createServer((request, response) => {
  const path = normalize(join(dist, new URL(request.url, "http://x").pathname));
  if (!path.startsWith(dist) || !existsSync(path) || path === dist) {
    const index = join(dist, "index.html");
    response.writeHead(200, { "content-type": "text/html" }).end(readFileSync(index));
    return;
  }
  response.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" }).end(readFileSync(path));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

async function measure(mode) {
  const port = 9300 + Math.floor(Math.random() * 500);
  const browser = spawn(
    chromium,
    [
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      `--remote-debugging-port=${port}`,
      "--window-size=1200,720",
      `--user-data-dir=/tmp/velquor-bench-${process.pid}-${mode}`,
      `${origin}/index.html?mode=${mode}`,
    ],
    { stdio: "ignore" },
  );
  try {
    const deadline = Date.now() + 1_200_000;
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
    throw new Error(`the ${mode} page did not finish`);
  } finally {
    browser.kill();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { conversation: [], plain: [] };
for (let i = 0; i < runs; i++) {
  for (const mode of ["plain", "conversation"]) results[mode].push(await measure(mode));
}
server.close();
for (const mode of ["plain", "conversation"]) {
  const incomplete = results[mode].filter((r) => typeof r?.firstPaintMs !== "number" || typeof r?.longestFrameGapMs !== "number");
  if (incomplete.length) {
    console.error(`incomplete ${mode} results:`, JSON.stringify(results[mode]));
    process.exit(1);
  }
}
const summary = (mode, key) => median(results[mode].map((r) => r[key]));
for (const key of ["firstPaintMs", "longestFrameGapMs"]) {
  const conversation = summary("conversation", key);
  const plain = summary("plain", key);
  console.log(`${key}: conversation ${conversation.toFixed(1)} ms, plain text ${plain.toFixed(1)} ms, ratio ${(conversation / plain).toFixed(2)}`);
}
