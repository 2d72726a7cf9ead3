// How a command awaiting approval is shown: each argument as a POSIX shell would need it
// written, so that the words the user reads are exactly the words that run. An argument
// with blanks or shell syntax is single-quoted; one holding control or invisible characters
// is written with escapes ($'...'), so nothing it contains can hide or reorder the display.

// Characters a shell reads literally in an unquoted word. Letters and digits of any script
// count, so that a Chinese file name stays readable.
const PLAIN_WORD = /^[\p{L}\p{N}\p{M}_@%+=:,./-]+$/u;

/** Control characters, invisible format characters (zero widths, direction overrides) and
 *  blanks other than the plain space. */
function needsEscape(char: string): boolean {
  const code = char.codePointAt(0) ?? 0;
  if (code < 0x20 || code === 0x7f || (code >= 0x80 && code <= 0x9f)) return true;
  if (char === " ") return false;
  return /[\p{Cf}\p{Zl}\p{Zp}\p{Zs}\p{Co}\p{Cn}]/u.test(char);
}

const NAMED_ESCAPES: Record<string, string> = { "\n": "\\n", "\t": "\\t", "\r": "\\r", "\\": "\\\\", "'": "\\'" };

function hex(code: number, width: number): string {
  return code.toString(16).padStart(width, "0");
}

function escapedWord(arg: string): string {
  let out = "$'";
  for (const char of arg) {
    const named = NAMED_ESCAPES[char];
    if (named) {
      out += named;
      continue;
    }
    if (!needsEscape(char)) {
      out += char;
      continue;
    }
    const code = char.codePointAt(0) ?? 0;
    out += code < 0x100 ? `\\x${hex(code, 2)}` : code <= 0xffff ? `\\u${hex(code, 4)}` : `\\U${hex(code, 8)}`;
  }
  return `${out}'`;
}

/** One argument as a shell word. */
export function shellWord(arg: string): string {
  if (arg === "") return "''";
  if ([...arg].some(needsEscape)) return escapedWord(arg);
  if (PLAIN_WORD.test(arg)) return arg;
  return `'${arg.replaceAll("'", `'\\''`)}'`;
}

/** The command line of an argument list, words separated by one blank. */
export function commandLine(argv: readonly string[]): string {
  return argv.map(shellWord).join(" ");
}
