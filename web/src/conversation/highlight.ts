// Syntax highlighting of code blocks with a size cap, a bounded cache and a pause after a
// failed highlighter load. The highlighter lives in its own worker, started on first need: the
// page thread only sanitises the markup that comes back.
import { sanitizeHighlightedHtml } from "./markdown-html";
import type { CodeHighlighter } from "./highlighter-loader";
import { workerHighlighter } from "./highlighter-proxy";
import { PRELOADED_LANGUAGES } from "./highlight-languages";

export const MAX_HIGHLIGHT_CHARS = 100 * 1024;
export const CACHE_BUDGET_CHARS = 2 * 1024 * 1024;
export const RETRY_PAUSE_MS = 5000;

type Loader = () => Promise<CodeHighlighter>;

const defaultLoader: Loader = () => workerHighlighter();

interface State {
  loader: Loader;
  highlighter: CodeHighlighter | null;
  creating: Promise<CodeHighlighter | null> | null;
  failedAt: number | null;
  loaded: Set<string>;
  unsupported: Set<string>;
  cache: Map<string, string>;
  cacheSize: number;
}

function freshState(loader: Loader): State {
  return {
    loader,
    highlighter: null,
    creating: null,
    failedAt: null,
    loaded: new Set<string>(PRELOADED_LANGUAGES),
    unsupported: new Set(),
    cache: new Map(),
    cacheSize: 0,
  };
}

let state = freshState(defaultLoader);

/** Starts over with another highlighter loader (tests). */
export function resetHighlighterForTesting(loader: Loader = defaultLoader): void {
  state = freshState(loader);
}

export function normaliseLanguage(language: string | null | undefined): string {
  const value = (language ?? "").trim().toLowerCase();
  return value || "text";
}

const cacheKey = (language: string, text: string) => `${language}\u0000${text}`;

function remember(key: string, html: string): void {
  const size = key.length + html.length;
  if (size > CACHE_BUDGET_CHARS) return;
  const old = state.cache.get(key);
  if (old !== undefined) {
    state.cache.delete(key);
    state.cacheSize -= key.length + old.length;
  }
  for (const [oldestKey, oldestHtml] of state.cache) {
    if (state.cacheSize + size <= CACHE_BUDGET_CHARS) break;
    state.cache.delete(oldestKey);
    state.cacheSize -= oldestKey.length + oldestHtml.length;
  }
  state.cache.set(key, html);
  state.cacheSize += size;
}

async function produce(highlighter: CodeHighlighter, text: string, language: string): Promise<string | null> {
  try {
    const document = new DOMParser().parseFromString(await highlighter.render(text, language), "text/html");
    const code = document.querySelector("pre > code");
    return code ? sanitizeHighlightedHtml(code.innerHTML) : null;
  } catch {
    return null;
  }
}

async function ensureHighlighter(): Promise<CodeHighlighter | null> {
  if (state.highlighter) return state.highlighter;
  if (state.failedAt !== null && Date.now() - state.failedAt < RETRY_PAUSE_MS) return null;
  if (!state.creating) {
    const current = state;
    current.creating = current.loader().then(
      (highlighter) => {
        current.highlighter = highlighter;
        current.failedAt = null;
        current.creating = null;
        return highlighter;
      },
      () => {
        current.creating = null;
        current.failedAt = Date.now();
        return null;
      },
    );
  }
  return state.creating;
}

/** The highlighted HTML when it is cached, else null (highlighting itself takes a trip to the worker). */
export function highlightCached(text: string, language?: string | null): string | null {
  if (text.length > MAX_HIGHLIGHT_CHARS) return null;
  return state.cache.get(cacheKey(normaliseLanguage(language), text)) ?? null;
}

/**
 * The cached HTML at once when there is one; otherwise null, and `done` is called later with the
 * HTML once highlighting succeeds. Failures on the way are silent.
 */
export function highlightLater(
  text: string,
  language: string | null | undefined,
  done: (html: string) => void,
): string | null {
  if (text.length > MAX_HIGHLIGHT_CHARS) return null;
  const cached = highlightCached(text, language);
  if (cached !== null) return cached;
  const requested = normaliseLanguage(language);
  void (async () => {
    try {
      const highlighter = await ensureHighlighter();
      if (!highlighter) return;
      let loadFailed = false;
      if (!state.unsupported.has(requested) && !state.loaded.has(requested)) {
        if (!(await highlighter.offers(requested))) {
          state.unsupported.add(requested);
        } else {
          try {
            await highlighter.load(requested);
            state.loaded.add(requested);
          } catch {
            loadFailed = true;
          }
        }
      }
      const lang = state.loaded.has(requested) ? requested : "text";
      const html = await produce(highlighter, text, lang);
      if (html === null) return;
      if (!loadFailed) remember(cacheKey(requested, text), html);
      done(html);
    } catch {
      // Highlighting is decoration: the block stays plain.
    }
  })();
  return null;
}
