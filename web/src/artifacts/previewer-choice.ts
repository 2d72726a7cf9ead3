// Which built-in previewer shows a file, decided by its name, and the size each may read.
import { findCodeLanguage } from "./previewers/source-text";

export type PreviewerKind = "csv" | "spreadsheet" | "presentation" | "word" | "pdf" | "source" | "html" | "markdown";

export interface PreviewerChoice {
  kind: PreviewerKind | "unsupported";
  title: string;
  description: string;
}

const MiB = 1024 * 1024;
/** The most each previewer reads; larger files get the too-large notice before any byte is read. */
export const SIZE_CEILINGS: Record<PreviewerKind, number> = {
  csv: 100 * MiB,
  spreadsheet: 100 * MiB,
  presentation: 100 * MiB,
  word: 100 * MiB,
  pdf: 200 * MiB,
  source: 20 * MiB,
  html: 20 * MiB,
  markdown: 20 * MiB,
};

const READ_FAILED = { title: "无法读取该文件", description: "请确认文件仍然存在并可访问" };

const SOURCE_NAMES = new Set(
  [
    ".dockerignore",
    ".editorconfig",
    ".env",
    ".eslintignore",
    ".eslintrc",
    ".gitattributes",
    ".gitconfig",
    ".gitignore",
    ".npmrc",
    ".nvmrc",
    ".prettierignore",
    ".prettierrc",
    "gnumakefile",
    "jenkinsfile",
    "makefile",
    "procfile",
  ].map((name) => name.toLowerCase()),
);

/** Pictures stay unsupported even where the code viewer knows their text form (SVG). */
const PICTURE_EXTENSIONS = new Set(["svg", "svgz"]);

export function choosePreviewer(rawPath: string): PreviewerChoice {
  const fileName = rawPath.trim().split(/[/\\]/).pop() ?? "";
  const path = rawPath.trim().toLowerCase();
  const name = fileName.toLowerCase();
  const dot = name.lastIndexOf(".");
  const extension = dot >= 0 ? name.slice(dot + 1) : "";
  const ends = (...suffixes: string[]) => suffixes.some((suffix) => path.endsWith(suffix));
  if (ends(".csv", ".tsv"))
    return { kind: "csv", title: "无法预览该 CSV 文件", description: "文件可能已损坏或使用了不支持的文本编码" };
  if (ends(".xls", ".xlsx"))
    return { kind: "spreadsheet", title: "无法预览该表格文件", description: "文件可能已损坏或已加密" };
  if (ends(".pptx"))
    return { kind: "presentation", title: "无法预览该演示文稿", description: "文件可能已损坏或包含不支持的内容" };
  if (ends(".docx"))
    return { kind: "word", title: "无法预览该 Word 文档", description: "文件可能已损坏或包含不支持的内容" };
  if (ends(".pdf"))
    return { kind: "pdf", title: "无法预览该 PDF", description: "文件可能已损坏、受密码保护或包含不支持的内容" };
  const markup = ends(".htm", ".html", ".md", ".markdown");
  const source =
    SOURCE_NAMES.has(name) ||
    extension === "txt" ||
    (!PICTURE_EXTENSIONS.has(extension) && findCodeLanguage(fileName) !== null);
  if (!markup && source)
    return {
      kind: "source",
      title: "无法预览该源代码文件",
      description: "文件可能是二进制格式或使用了不支持的文本编码",
    };
  if (ends(".htm", ".html")) return { kind: "html", ...READ_FAILED };
  if (ends(".md", ".markdown")) return { kind: "markdown", ...READ_FAILED };
  return { kind: "unsupported", title: "无法预览该文件", description: "该文件格式暂不支持内置预览" };
}

/** The ceiling of a previewer in MiB, as the too-large notice names it. */
export function ceilingInMb(kind: PreviewerKind): number {
  return SIZE_CEILINGS[kind] / MiB;
}

/** "文件大小为 {size} MB…": bytes in MiB, rounded up to one decimal. */
export function sizeInMb(bytes: number): string {
  const tenths = Math.ceil((bytes / MiB) * 10);
  return (tenths / 10).toString();
}
