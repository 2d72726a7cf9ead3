// Runs the conversation bench in headless Chromium: builds the bench page, serves it on
// loopback, opens it once as the conversation view and once as plain text, and prints the
// ratios. Usage: node bench/conversation/run.mjs [--runs N]
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { buildBenchPage, chromium, median, pageResult, runCount, serveBenchPage } from "../browser-bench.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const runs = runCount();
if (!chromium) {
  console.error("headless Chromium not found (Debian package chromium)");
  process.exit(2);
}

const server = await serveBenchPage(buildBenchPage(here));
const measure = (mode) => pageResult(`${server.origin}/index.html?mode=${mode}`, { name: mode, timeoutMs: 1_200_000 });

const results = { conversation: [], plain: [] };
for (let i = 0; i < runs; i++) {
  for (const mode of ["plain", "conversation"]) {
    results[mode].push(await measure(mode));
    console.error(`  ${mode}: ${JSON.stringify(results[mode].at(-1))}`);
  }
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
for (const key of ["firstPaintMs", "longestFrameGapMs", "longestTaskMs"]) {
  const conversation = summary("conversation", key);
  const plain = summary("plain", key);
  const ratio = plain > 0 ? (conversation / plain).toFixed(2) : "-";
  console.log(`${key}: conversation ${conversation.toFixed(1)} ms, plain text ${plain.toFixed(1)} ms, ratio ${ratio}`);
}
