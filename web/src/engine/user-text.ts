// The text and attachment parts of a user message as the engine recorded it: the attachments the
// send path wrote into the text as references, and images given as content elements.
import { firstText, imagesOfContent, isObject } from "./item-readers";
import type { PartContent } from "./message-model";

const IMAGE_EXTENSIONS = /\.(png|jpe?g|gif|webp|bmp|svg|ico|x-icon|tiff?)$/i;
const ENVIRONMENT_BLOCK = /^\s*<environment_context>[\s\S]*?<\/environment_context>\s*/;
const ATTACHED_FILE_FOLLOW_UP =
  "Use this local filesystem path to inspect the attachment when needed. The file content is not included inline.";
const REFERENCE = new RegExp(
  [
    String.raw`<file\s+path=(?:"([^"]*)"|'([^']*)')\s*(?:\/>|>[\s\S]*?<\/file>)`,
    String.raw`<attachment\s+path=(?:"([^"]*)"|'([^']*)')\s*\/>`,
    String.raw`Attached file:[ \t]*([^\r\n]*)(?:\r?\n[ \t]*${ATTACHED_FILE_FOLLOW_UP.replace(/\./g, "\\.")}[ \t]*)?`,
    String.raw`Morvanta cannot attach image at \x60([^\x60]*)\x60: unsupported image \x60[^\x60]*\x60\.`,
  ].join("|"),
  "g",
);

const ATTRIBUTE_ENTITY = /&(?:(amp|quot|apos|lt|gt)|#x([0-9a-fA-F]{1,6})|#([0-9]{1,7}));/g;
const NAMED_ENTITIES: Readonly<Record<string, string>> = { amp: "&", quot: '"', apos: "'", lt: "<", gt: ">" };

/** An XML attribute value's text: its character references read back (the sending side
 * writes a path that way into the attachment tag); a reference that names no character stays. */
export function attributeText(value: string): string {
  return value.replace(ATTRIBUTE_ENTITY, (whole, name: string | undefined, hex: string | undefined, dec?: string) => {
    if (name) return NAMED_ENTITIES[name] ?? whole;
    const code = hex !== undefined ? parseInt(hex, 16) : parseInt(dec ?? "", 10);
    return code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? String.fromCodePoint(code) : whole;
  });
}

function baseName(path: string): string {
  const pieces = path.split(/[\\/]/);
  return pieces[pieces.length - 1] ?? path;
}

function referencePart(rawPath: string): PartContent | null {
  const path = rawPath.trim();
  if (!path) return null;
  const kind = IMAGE_EXTENSIONS.test(path) ? "image" : "file";
  return kind === "image"
    ? { id: "", type: "image", path, name: baseName(path) }
    : { id: "", type: "file", path, name: baseName(path) };
}

/** The text and attachment parts of one user text (ids are given by the caller). */
export function parseUserText(raw: string): PartContent[] {
  const body = raw.replace(ENVIRONMENT_BLOCK, "");
  if (!body.trim()) return [];
  const parts: PartContent[] = [];
  const pushText = (piece: string) => {
    const trimmed = piece.trim();
    if (trimmed) parts.push({ id: "", type: "text", text: trimmed });
  };
  let last = 0;
  for (const match of body.matchAll(REFERENCE)) {
    pushText(body.slice(last, match.index));
    const attachment = match[3] ?? match[4];
    const path =
      attachment !== undefined
        ? attributeText(attachment)
        : (match.slice(1).find((group) => group !== undefined) ?? "");
    const part = referencePart(path);
    if (part) parts.push(part);
    last = (match.index ?? 0) + match[0].length;
  }
  pushText(body.slice(last));
  return parts;
}

export function userContentParts(content: unknown): PartContent[] {
  if (typeof content === "string") return parseUserText(content);
  if (!Array.isArray(content)) return [];
  const parts: PartContent[] = [];
  let i = 0;
  while (i < content.length) {
    const triple = imagesOfContent(content.slice(i, i + 3));
    const element = content[i];
    if (
      triple.length === 1 &&
      content.length - i >= 3 &&
      isObject(element) &&
      element.type !== "input_image" &&
      element.type !== "image"
    ) {
      parts.push({ id: "", type: "image", url: triple[0] as string });
      i += 3;
      continue;
    }
    if (isObject(element)) {
      if (element.type === "input_image" || element.type === "image") {
        const url = firstText(element.image_url, element.url);
        if (url) parts.push({ id: "", type: "image", url });
      } else if ((element.type === "input_text" || element.type === "text") && typeof element.text === "string") {
        parts.push(...parseUserText(element.text));
      }
    } else if (typeof element === "string") {
      parts.push(...parseUserText(element));
    }
    i += 1;
  }
  return parts;
}
