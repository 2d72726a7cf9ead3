// For tests: starts the formula engine from its file, as the page's own loading cannot fetch it
// outside a browser.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { initSync } from "@ironcalc/wasm";
import { formulaEngineStarted } from "./workbook-formulas";

export function startFormulaEngine() {
  const file = createRequire(import.meta.url).resolve("@ironcalc/wasm/wasm_bg.wasm");
  initSync({ module: readFileSync(file) });
  formulaEngineStarted();
}
