// The expert catalogue as the service publishes it, checked entry by entry before any of it
// reaches the native side.
import { isObject } from "../engine/item-readers";

export interface ExpertPrompt {
  id: string;
  text: string;
}

export interface Expert {
  id: string;
  name: string;
  version: string;
  icon_url: string;
  description: string;
  role_instructions: string;
  tags: string[];
  example_prompts: ExpertPrompt[];
  skill_package_urls: string[];
  model?: string | null;
}

export interface ExpertCatalog {
  schema_version: 1;
  experts: Expert[];
}

export const UNSUPPORTED_CATALOGUE = "专家目录格式不受支持";
export const INVALID_EXPERT = "专家配置不完整或无效";
export const MAX_EXPERTS = 128;

const NAME = /^[a-z0-9][a-z0-9-]{0,63}$/;
const VERSION = /^[a-zA-Z0-9][a-zA-Z0-9._-]{0,63}$/;

function isText(value: unknown, limit: number): value is string {
  return typeof value === "string" && value.trim() !== "" && value.length <= limit;
}

function isTextList(value: unknown, count: number, limit: number): value is string[] {
  return Array.isArray(value) && value.length <= count && value.every((entry) => isText(entry, limit));
}

/** An https address with a host, no user information and no fragment. */
export function isSafeAddress(value: unknown): value is string {
  if (typeof value !== "string") return false;
  try {
    const url = new URL(value);
    return (
      url.protocol === "https:" &&
      url.hostname !== "" &&
      url.username === "" &&
      url.password === "" &&
      url.hash === "" &&
      !value.includes("#")
    );
  } catch {
    return false;
  }
}

function checkEntry(entry: unknown, names: Set<string>): Expert | null {
  if (!isObject(entry)) return null;
  const {
    id,
    name,
    version,
    display_name,
    description,
    role_instructions,
    icon_url,
    tags,
    prompt_examples,
    skill_package_urls,
  } = entry;
  if (typeof id !== "number" || !Number.isSafeInteger(id) || id <= 0) return null;
  if (!isText(name, 64) || !NAME.test(name) || names.has(name)) return null;
  if (!isText(version, 64) || !VERSION.test(version)) return null;
  if (!isText(display_name, 256) || !isText(description, 8192) || !isText(role_instructions, 131072)) return null;
  if (typeof icon_url !== "string" || (icon_url !== "" && !isSafeAddress(icon_url))) return null;
  if (!isTextList(tags, 16, 256) || !isTextList(prompt_examples, 20, 8192)) return null;
  if (!Array.isArray(skill_package_urls) || skill_package_urls.length > 64 || !skill_package_urls.every(isSafeAddress))
    return null;
  if (new Set(skill_package_urls).size !== skill_package_urls.length) return null;
  names.add(name);
  return {
    id: name,
    name: display_name,
    version,
    icon_url,
    description,
    role_instructions,
    tags: [...tags],
    example_prompts: prompt_examples.map((text, index) => ({ id: `prompt-${index}`, text })),
    skill_package_urls: [...(skill_package_urls as string[])],
    model: null,
  };
}

/** The checked catalogue of a service answer; throws the fixed texts on any fault. */
export function validateExpertCatalog(answer: unknown): ExpertCatalog {
  if (!isObject(answer) || !Array.isArray(answer.experts) || answer.experts.length > MAX_EXPERTS) {
    throw new Error(UNSUPPORTED_CATALOGUE);
  }
  const names = new Set<string>();
  const experts: Expert[] = [];
  for (const entry of answer.experts) {
    const expert = checkEntry(entry, names);
    if (!expert) throw new Error(INVALID_EXPERT);
    experts.push(expert);
  }
  return { schema_version: 1, experts };
}
