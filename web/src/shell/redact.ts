// Keeping secrets out of what the page logs or shows.

/** Words that mark a name as holding a secret (tokens, keys, passwords, cookies and the like). */
const SECRET_WORDS =
  "token|secret|password|passwd|cookie|authorization|api[_-]?key|access[_-]?key|private[_-]?key|session[_-]?key|credential";

/** Member names whose values are secrets. */
const SECRET_NAME = new RegExp(SECRET_WORDS, "i");

export const REDACTED = "[redacted]";

export function isSecretName(name: string): boolean {
  return SECRET_NAME.test(name);
}

/**
 * The JSON text of a value with every member whose name marks a secret replaced by
 * "[redacted]", at any depth. Undefined when JSON gives nothing (a function, undefined);
 * throws where JSON.stringify throws (cycles, BigInt).
 */
export function redactedJson(value: unknown): string | undefined {
  return JSON.stringify(value, function (this: unknown, key: string, member: unknown) {
    if (key !== "" && !Array.isArray(this) && isSecretName(key) && member !== undefined && member !== null) {
      return REDACTED;
    }
    return member;
  });
}

const SECRET_KEY_PART = `[A-Za-z0-9_.-]*(?:${SECRET_WORDS})[A-Za-z0-9_.-]*`;

const SCRUBBERS: Array<[RegExp, string]> = [
  // "Bearer <token>" in header texts
  [/\b(bearer\s+)[A-Za-z0-9\-._~+/]+=*/gi, `$1${REDACTED}`],
  // JSON-like "accessToken": "value" and key=value / key: value pairs (query strings, headers)
  [new RegExp(`("${SECRET_KEY_PART}"\\s*:\\s*)"(?:[^"\\\\]|\\\\.)*"`, "gi"), `$1"${REDACTED}"`],
  [
    new RegExp(`(\\b${SECRET_KEY_PART}\\s*[=:]\\s*)(?!\\[redacted\\]|"|\\s|bearer\\s|basic\\s)[^\\s,;&"'}\\]]+`, "gi"),
    `$1${REDACTED}`,
  ],
  // JSON web tokens wherever they appear
  [/\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*/g, REDACTED],
];

/**
 * Replaces secrets that can be recognised inside a text: bearer credentials, values of
 * secret-named keys in JSON or key=value form, and JSON web tokens.
 */
export function scrubSecrets(text: string): string {
  let out = text;
  for (const [pattern, replacement] of SCRUBBERS) out = out.replace(pattern, replacement);
  return out;
}
