// The text shown for a thrown value that is not an error object: its JSON, two-space indented,
// with secrets and encrypted reasoning replaced, repeated objects marked, never a throw.
import { isSecretName, REDACTED } from "../shell/redact";

export function redactedText(value: unknown): string {
  const seen = new WeakSet<object>();
  try {
    const text = JSON.stringify(
      value,
      function (this: unknown, key: string, member: unknown) {
        if (
          key !== "" &&
          !Array.isArray(this) &&
          (key.toLowerCase() === "reasoningencryptedcontent" || isSecretName(key))
        ) {
          return REDACTED;
        }
        if (typeof member === "bigint") return member.toString();
        if (typeof member === "object" && member !== null) {
          if (seen.has(member)) return "<circular>";
          seen.add(member);
        }
        return member;
      },
      2,
    );
    return text ?? "<unserializable>";
  } catch {
    return "<unserializable>";
  }
}
