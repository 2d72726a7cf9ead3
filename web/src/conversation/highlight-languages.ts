// The grammars loaded with the highlighter; others load when a code block first asks for them.
export const PRELOADED_LANGUAGES = [
  "text", "typescript", "javascript", "tsx", "jsx", "python", "bash", "shellscript", "json", "html", "css",
  "markdown", "yaml", "sql", "go", "rust", "java", "c", "cpp",
] as const;
