// Source and plain-text files: the text behind the bytes, and the language that highlights them.
import { languages } from "@codemirror/language-data";
import type { LanguageDescription } from "@codemirror/language";

/** UTF-16 by its byte-order mark, else UTF-8; refuses binary files and text in another encoding. */
export function decodeSourceText(bytes: Uint8Array): string {
  let encoding = "utf-8";
  if (bytes[0] === 0xff && bytes[1] === 0xfe) encoding = "utf-16le";
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) encoding = "utf-16be";
  else if (bytes.subarray(0, 8192).includes(0)) throw new Error("binary file");
  const text = new TextDecoder(encoding).decode(bytes);
  let replaced = 0;
  for (let i = text.indexOf("\uFFFD"); i >= 0; i = text.indexOf("\uFFFD", i + 1)) replaced++;
  if (replaced > Math.max(8, text.length * 0.01)) throw new Error("unsupported encoding");
  return text;
}

/** The first language whose file-name pattern or extensions match the name. */
export function findCodeLanguage(fileName: string, list: readonly LanguageDescription[] = languages) {
  const dot = fileName.lastIndexOf(".");
  const extension = dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : null;
  return (
    list.find(
      (language) =>
        language.filename?.test(fileName) || (extension !== null && language.extensions.includes(extension)),
    ) ?? null
  );
}
