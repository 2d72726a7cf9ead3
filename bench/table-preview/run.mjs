// A 100 MiB CSV through the table preview's parsing (strict UTF-8 decoding, delimiter detection,
// blank-line skipping) against the CSV parser alone on the same text, in the same run.
// Run from the repository: node bench/table-preview/run.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const web = join(dirname(fileURLToPath(import.meta.url)), "../../web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const Papa = require("papaparse");

// The page's parsing module, bundled for Node.
const out = mkdtempSync(join(tmpdir(), "table-preview-bench-"));
await build({
  root: web,
  configFile: false,
  logLevel: "silent",
  build: {
    outDir: out,
    minify: false,
    lib: { entry: join(web, "src/artifacts/previewers/table-parse.ts"), formats: ["es"], fileName: "table-parse" },
  },
});
const { parseTablePreview, decodeTableText } = await import(pathToFileURL(join(out, "table-parse.js")).href);

const MiB = 1024 * 1024;
const line = "2026-12-15,华东,笔记本电脑,12,5999.00,\"含税, 含运费\"\n";
const text = `日期,地区,产品,数量,单价,备注\n${line.repeat(Math.ceil((100 * MiB) / Buffer.byteLength(line)))}`;
const bytes = new TextEncoder().encode(text).subarray(0, 100 * MiB);
const whole = bytes.subarray(0, bytes.lastIndexOf(10) + 1);
console.log(`input: ${(whole.length / MiB).toFixed(1)} MiB`);

const time = (run) => {
  const start = process.hrtime.bigint();
  const rows = run();
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, rows };
};
const baseline = [];
const preview = [];
for (let round = 0; round < 3; round++) {
  const decoded = decodeTableText(whole);
  baseline.push(time(() => Papa.parse(decoded, { delimiter: "", skipEmptyLines: "greedy" }).data.length));
  preview.push(time(() => parseTablePreview(whole, "csv").rows("").length));
}
const best = (runs) => Math.min(...runs.map((r) => r.ms));
console.log(`CSV parser alone: ${best(baseline).toFixed(0)} ms, ${baseline[0].rows} rows`);
console.log(`table preview:    ${best(preview).toFixed(0)} ms, ${preview[0].rows} rows`);
console.log(`ratio (preview / parser alone): ${(best(preview) / best(baseline)).toFixed(2)}`);
rmSync(out, { recursive: true, force: true });
