// Builds the preview bench page from the page's own sources (run through run.mjs).
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";
import { benchPageConfig } from "../browser-bench.mjs";

export default defineConfig(benchPageConfig(dirname(fileURLToPath(import.meta.url)), [solid(), tailwindcss()]));
