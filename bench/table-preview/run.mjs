// The previews under load, each against a baseline of the same run:
// - a 100 MiB CSV through the table preview's parsing (strict UTF-8 decoding, delimiter detection,
//   blank-line skipping) against the CSV parser alone on the same text, in Node;
// - the same CSV opened by the table preview in headless Chromium: the page's longest blocked frame
//   against the same bytes parsed on the page thread;
// - a 300-page PDF scrolled from the first page to the last in the PDF preview: the canvas memory
//   alive at its peak against one page's canvas (and against every page drawn at once).
// Run from the repository: node --max-old-space-size=8192 bench/table-preview/run.mjs [--runs N]
// (the browser part needs Debian's chromium; without it only the parsing is measured).
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { buildBenchPage, chromium, median, pageResult, runCount, serveBenchPage, web } from "../browser-bench.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(web, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const Papa = require("papaparse");
const MiB = 1024 * 1024;

// ---- the files ------------------------------------------------------------------------

/** Just under 100 MiB of CSV whose last row is the only one that says "最后一行". */
function csvFile() {
  const line = '2026-12-15,华东,笔记本电脑,12,5999.00,"含税, 含运费"\n';
  const last = "2026-12-31,最后一行,台式电脑,1,1.00,末尾\n";
  const header = "日期,地区,产品,数量,单价,备注\n";
  const room = 100 * MiB - Buffer.byteLength(header) - Buffer.byteLength(last);
  return new TextEncoder().encode(header + line.repeat(Math.floor(room / Buffer.byteLength(line))) + last);
}

/** A PDF of `count` Letter pages, each with a heading, ruled lines and forty lines of text. */
function pdfFile(count) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const pages = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const kids = [];
  for (let n = 1; n <= count; n++) {
    let text = `BT /F1 24 Tf 72 720 Td (Page ${n} of ${count}) Tj ET\n0.6 g\n`;
    for (let i = 0; i < 40; i++) text += `72 ${680 - i * 15} 468 0.5 re f\n`;
    text += "0 g\nBT /F1 10 Tf 72 684 Td 15 TL\n";
    for (let i = 0; i < 40; i++) text += `(Line ${i + 1} of page ${n}: quarterly figures by region and product.) '\n`;
    text += "ET\n";
    const content = add(`<< /Length ${Buffer.byteLength(text)} >>\nstream\n${text}endstream`);
    kids.push(
      add(
        `<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`,
      ),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pages} 0 R >>`;
  objects[pages - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${count} >>`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const csv = csvFile();
const PDF_PAGES = 300;
const pdf = pdfFile(PDF_PAGES);
console.log(`input: ${(csv.length / MiB).toFixed(1)} MiB CSV, ${PDF_PAGES}-page PDF of ${(pdf.length / MiB).toFixed(1)} MiB`);

// ---- in the browser -----------------------------------------------------------------

async function inBrowser() {
  const dist = buildBenchPage(here);
  const pdfjs = join(dirname(require.resolve("pdfjs-dist/package.json")));
  const server = await serveBenchPage(dist, {
    data: { "/data/bench.csv": csv, "/data/bench.pdf": pdf },
    folders: [[/^\/(cmaps|standard_fonts)\//, pdfjs]],
  });

  async function measure(mode, path) {
    const url = `${server.origin}/index.html?mode=${mode}&path=${encodeURIComponent(path)}`;
    const result = await pageResult(url, { name: `preview-${mode}`, timeoutMs: 600_000 });
    console.error(`  ${mode}: ${JSON.stringify(result)}`);
    return result;
  }

  try {
    const runs = runCount();
    const table = [];
    const pageThread = [];
    for (let i = 0; i < runs; i++) {
      table.push(await measure("table", "/bench.csv"));
      pageThread.push(await measure("page-thread", "/bench.csv"));
    }
    if (!table.every((r) => r.lastRowShown)) throw new Error("the table preview did not reach the last row");
    const gap = median(table.map((r) => r.longestFrameGapMs));
    const baseGap = median(pageThread.map((r) => r.longestFrameGapMs));
    console.log(
      `CSV preview in the page: shown in ${median(table.map((r) => r.shownMs)).toFixed(0)} ms, last row reached; ` +
        `longest blocked frame ${gap.toFixed(0)} ms, longest task ${median(table.map((r) => r.longestTaskMs)).toFixed(0)} ms`,
    );
    const at = (key) => median(table.map((r) => r[key])).toFixed(0);
    console.log(
      `  (the longest gap ended ${at("longestGapEndedAtMs")} ms after the preview started; bytes read at ${at("readMs")} ms, ` +
        `rows ready at ${at("resultMs")} ms)`,
    );
    console.log(
      `same bytes parsed on the page thread (${pageThread[0].rows} rows): longest blocked frame ${baseGap.toFixed(0)} ms, ` +
        `longest task ${median(pageThread.map((r) => r.longestTaskMs)).toFixed(0)} ms`,
    );
    console.log(`ratio (preview's longest blocked frame / page-thread parse): ${(gap / baseGap).toFixed(2)}`);

    const scrolled = await measure("pdf", "/bench.pdf");
    if (scrolled.pages !== PDF_PAGES || scrolled.pagesDrawn !== PDF_PAGES || !scrolled.lastPageDrawn)
      throw new Error(`the PDF preview drew ${scrolled.pagesDrawn} of ${scrolled.pages} pages`);
    const mib = (bytes) => (bytes / MiB).toFixed(1);
    console.log(
      `PDF preview, ${scrolled.pages} pages scrolled through in ${(scrolled.scrollMs / 1000).toFixed(1)} s, every page drawn: ` +
        `at most ${scrolled.peakCanvases} canvases alive, ${mib(scrolled.peakBytes)} MiB ` +
        `(one page ${mib(scrolled.onePageBytes)} MiB, every page at once ${mib(scrolled.allPagesBytes)} MiB)`,
    );
    console.log(`ratio (peak canvas memory / one page's canvas): ${(scrolled.peakBytes / scrolled.onePageBytes).toFixed(2)}`);
  } finally {
    server.close();
  }
}

if (chromium) await inBrowser();
else console.error("headless Chromium not found (Debian package chromium): the browser figures are left out");

// ---- parsing in Node ------------------------------------------------------------------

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

const time = (run) => {
  const start = process.hrtime.bigint();
  const rows = run();
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, rows };
};
const baseline = [];
const preview = [];
for (let round = 0; round < 3; round++) {
  const decoded = decodeTableText(csv);
  baseline.push(time(() => Papa.parse(decoded, { delimiter: "", skipEmptyLines: "greedy" }).data.length));
  preview.push(time(() => parseTablePreview(csv, "csv").rows("").length));
}
const best = (runs) => Math.min(...runs.map((r) => r.ms));
console.log(`CSV parser alone: ${best(baseline).toFixed(0)} ms, ${baseline[0].rows} rows`);
console.log(`table preview:    ${best(preview).toFixed(0)} ms, ${preview[0].rows} rows`);
console.log(`ratio (preview / parser alone): ${(best(preview) / best(baseline)).toFixed(2)}`);
rmSync(out, { recursive: true, force: true });
