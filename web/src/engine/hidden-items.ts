// What a history holds that the conversation never shows: the context the program puts before
// a prompt, and the engine's plumbing of skills.
import { firstText, isObject, type Json, normaliseItem, snakeCase } from "./item-readers";

const SKILL_BLOCK = /^<skill>\n<name>.+<\/name>\n<path>.+<\/path>\n[\s\S]*\n<\/skill>$/;

function isInjectedContext(body: string): boolean {
  if (body.startsWith("<skills_instructions>") && body.endsWith("</skills_instructions>")) return true;
  if (
    ["# AGENTS.md instructions for ", "<user_instructions>", "<Plan Mode", "<plan-mode-instructions>"].some((p) =>
      body.startsWith(p),
    )
  ) {
    return true;
  }
  const lowered = body.trimStart().toLowerCase();
  return lowered.startsWith("<environment_context>") || lowered.startsWith("<user_shell_command>");
}

export function isHiddenUserMessage(item: Json): boolean {
  if (item.type !== "message" || item.role !== "user" || !Array.isArray(item.content) || item.content.length === 0) {
    return false;
  }
  const texts: string[] = [];
  for (const element of item.content) {
    if (
      !isObject(element) ||
      (element.type !== "input_text" && element.type !== "text") ||
      typeof element.text !== "string"
    ) {
      return false;
    }
    texts.push(element.text);
  }
  if (texts.every((body) => SKILL_BLOCK.test(body))) return true;
  return texts.length === 1 && isInjectedContext(texts[0] as string);
}

function holdsSkillReference(value: unknown, depth = 0): boolean {
  if (depth > 32) return false;
  if (Array.isArray(value)) return value.some((entry) => holdsSkillReference(entry, depth + 1));
  if (!isObject(value)) return false;
  if (value.type === "skill_reference") return true;
  for (const [key, member] of Object.entries(value)) {
    if (snakeCase(key) === "skill_reference") return true;
    if (holdsSkillReference(member, depth + 1)) return true;
  }
  return false;
}

function outputReferencesSkill(output: unknown): boolean {
  if (holdsSkillReference(output)) return true;
  const body =
    typeof output === "string"
      ? output
      : isObject(output) && typeof output.content === "string"
        ? output.content
        : null;
  if (body === null) return false;
  if (SKILL_BLOCK.test(body)) return true;
  try {
    return holdsSkillReference(JSON.parse(body));
  } catch {
    return false;
  }
}

export function isSkillPlumbing(item: Json, skillCalls: Set<string>): boolean {
  if (item.type === "function_call" && item.name === "skill") return true;
  if (item.type !== "function_call_output") return false;
  if (skillCalls.has(firstText(item.call_id, item.callId))) return true;
  return outputReferencesSkill(item.output);
}

/** The call ids of the skill calls among the records: their outputs are plumbing too. */
export function skillCallIds(records: readonly unknown[]): Set<string> {
  const ids = new Set<string>();
  for (const record of records) {
    if (!isObject(record) || (record.type !== "response_item" && record.type !== "raw_response_item")) continue;
    const item = normaliseItem(record.item ?? record.payload);
    if (item?.type === "function_call" && item.name === "skill") {
      const id = firstText(item.call_id, item.callId);
      if (id) ids.add(id);
    }
  }
  return ids;
}
