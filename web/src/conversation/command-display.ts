// How a command awaiting approval is shown: each argument as a POSIX shell would need it
// written, so that the words the user reads are exactly the words that run. An argument
// with blanks or shell syntax is single-quoted; one holding control or invisible characters
// is written with escapes ($'...'), so nothing it contains can hide or reorder the display.

import { characterEscape, isInvisibleCharacter as needsEscape } from "../kit/visible-text";

// Characters a shell reads literally in an unquoted word. Letters and digits of any script
// count, so that a Chinese file name stays readable.
const PLAIN_WORD = /^[\p{L}\p{N}\p{M}_@%+=:,./-]+$/u;

function escapedWord(arg: string): string {
  let out = "$'";
  for (const char of arg) {
    if (char === "\\" || char === "'") out += `\\${char}`;
    else out += needsEscape(char) ? characterEscape(char) : char;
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
