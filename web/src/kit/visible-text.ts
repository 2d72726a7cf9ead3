// Text from outside (agent output, file names) shown so that nothing in it can hide or reorder
// what the user reads: control characters, invisible format characters (zero widths, direction
// overrides) and blanks other than the plain space are written as escapes ("\x1b", "\u202e").

/** Control characters, invisible format characters and blanks other than the plain space. */
export function isInvisibleCharacter(char: string): boolean {
  const code = char.codePointAt(0) ?? 0;
  if (code < 0x20 || code === 0x7f || (code >= 0x80 && code <= 0x9f)) return true;
  if (char === " ") return false;
  return /[\p{Cf}\p{Zl}\p{Zp}\p{Zs}\p{Co}\p{Cn}]/u.test(char);
}

/** The characters that set or end a writing direction (embeddings, overrides, isolates, marks). */
const DIRECTION_CONTROL = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;

const NAMED_ESCAPES: Record<string, string> = { "\n": "\\n", "\t": "\\t", "\r": "\\r" };

function hex(code: number, width: number): string {
  return code.toString(16).padStart(width, "0");
}

/** One character as its escape: a name for the usual ones, else its code in hexadecimal. */
export function characterEscape(char: string): string {
  const named = NAMED_ESCAPES[char];
  if (named) return named;
  const code = char.codePointAt(0) ?? 0;
  return code < 0x100 ? `\\x${hex(code, 2)}` : code <= 0xffff ? `\\u${hex(code, 4)}` : `\\U${hex(code, 8)}`;
}

function escapeWhere(text: string, test: (char: string) => boolean): string {
  let out = "";
  for (const char of text) out += test(char) ? characterEscape(char) : char;
  return out;
}

/** Agent prose (an approval's reason) with every invisible character written as its escape. */
export function visibleText(text: string): string {
  return escapeWhere(text, isInvisibleCharacter);
}

/**
 * Characters of a message that would hide or reorder what the user reads: control characters
 * (but for the line feed, the tab and the carriage return) and the direction controls.
 */
const MESSAGE_ESCAPED = /[\p{Cc}\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;
const KEPT_IN_MESSAGES = new Set(["\n", "\t", "\r"]);

function escapeExcept(text: string, kept: ReadonlySet<string>): string {
  let escaped = false;
  const out = text.replace(MESSAGE_ESCAPED, (char) => {
    if (kept.has(char)) return char;
    escaped = true;
    return characterEscape(char);
  });
  return escaped ? out : text;
}

/**
 * A message's text (the user's own, a reply) with control characters and direction controls
 * written as escapes, so "报告\u202eexe.txt" reads in the order it was typed. Line breaks and tabs,
 * and the joiners inside an emoji, stay as they are; a text without any escape is answered as it is.
 */
export function visibleMessageText(text: string): string {
  return escapeExcept(text, KEPT_IN_MESSAGES);
}

/**
 * A one-line text from outside (a task's title, a command the agent ran, a plan step) with every
 * control character, line breaks included, and every direction control written as an escape.
 */
export function visibleLineText(text: string): string {
  return escapeExcept(text, new Set());
}

/**
 * A file name as it is on disk: direction controls are written as escapes instead of being
 * applied, so "a\u202etxt.sh" reads with ".sh" last. Other characters (joiners inside an emoji,
 * letters of any script) stay as they are.
 */
export function visibleFileName(name: string): string {
  return DIRECTION_CONTROL.test(name) ? escapeWhere(name, (char) => DIRECTION_CONTROL.test(char)) : name;
}
