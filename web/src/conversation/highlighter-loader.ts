// The highlighter itself, created in the highlighter's worker when a code block first needs it.
// Runs on the JavaScript regular-expression engine: no WebAssembly, nothing evaluated, nothing
// fetched from outside.
import { createHighlighterCore, type HighlighterCore, isSpecialLang } from "shiki/core";
import { createJavaScriptRegexEngine } from "shiki/engine/javascript";
import { bundledLanguages } from "shiki/langs";
import { PRELOADED_LANGUAGES } from "./highlight-languages";

export const LIGHT_THEME = "material-theme-lighter";
export const DARK_THEME = "github-dark";

/** The light theme draws plain identifiers, punctuation and comments in a grey of 2.5:1 on its
 * background; they are drawn in a darker grey of the same hue, above 4.5:1. */
const LIGHT_THEME_REPLACEMENTS = { "#90a4ae": "#546e7a" };

export interface CodeHighlighter {
  /** True for the plain-text languages and the grammars that can be loaded. */
  offers(language: string): Promise<boolean>;
  load(language: string): Promise<void>;
  /** The highlighted `pre`/`code` document. */
  render(code: string, language: string): Promise<string>;
}

/**
 * The highlighter stops tokenising a line after `lineTimeLimitMs` and leaves the rest of the line
 * plain, so that a grammar's pathological expression cannot hold the worker; 0 sets no limit.
 */
export async function createCodeHighlighter({ lineTimeLimitMs = 500 } = {}): Promise<CodeHighlighter> {
  const grammars = bundledLanguages as Record<string, () => Promise<unknown>>;
  const grammar = (language: string) => {
    const load = grammars[language];
    if (!load) throw new Error(`no grammar for ${language}`);
    return load();
  };
  const highlighter: HighlighterCore = await createHighlighterCore({
    engine: createJavaScriptRegexEngine(),
    themes: [import("shiki/themes/material-theme-lighter.mjs"), import("shiki/themes/github-dark.mjs")],
    langs: PRELOADED_LANGUAGES.filter((l) => l !== "text").map(grammar) as never[],
  });
  return {
    offers: async (language) => isSpecialLang(language) || Object.hasOwn(grammars, language),
    load: async (language) => {
      if (isSpecialLang(language)) return;
      await highlighter.loadLanguage((await grammar(language)) as never);
    },
    render: async (code, language) =>
      highlighter.codeToHtml(code, {
        lang: language,
        themes: { light: LIGHT_THEME, dark: DARK_THEME },
        defaultColor: "light",
        colorReplacements: { [LIGHT_THEME]: LIGHT_THEME_REPLACEMENTS },
        tokenizeTimeLimit: lineTimeLimitMs,
      }),
  };
}
