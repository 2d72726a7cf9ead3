// The texts an expert task is configured and continued with, and the parsing of the agent's
// expert offers. Every sentence here reaches the agent byte for byte: do not reword them.
import type { PromptPart, UserMessageLayout, UserMessageLayoutNode } from "../shell/command-types";
import type { Expert, ExpertCatalog } from "./expert-catalogue";

export interface RecommendationPolicy {
  rejectedExpertIds: string[];
  consecutiveRejections: number;
  stopped: boolean;
}

export const defaultPolicy = (): RecommendationPolicy => ({
  rejectedExpertIds: [],
  consecutiveRejections: 0,
  stopped: false,
});

export type OfferKind = "recommend" | "switch";

export interface ExpertQuestion {
  kind: OfferKind;
  expertId: string;
  originalQuestion: string;
  text: string;
  accept: "接受";
  decline: "拒绝";
}

/** One user submission of a task. */
export interface TaskInput {
  parts: PromptPart[];
  layout?: UserMessageLayout | null;
}

export type ContinuationDecision = "accepted" | "declined" | "fallback";

const S1 = "One task uses at most one expert role. Do not change, install or delete expert packages yourself.";
const S2 =
  "Each listed expert's `skills` are that expert's own capabilities, not general-purpose tools. Before calling a Skill that belongs to a listed expert other than the selected one, judge what you are calling it for: if its output is this task's main deliverable, or the work it performs is the task itself, that expert is the right fit — recommend that expert and wait for the user's decision instead of calling the Skill yourself. Auxiliary use is exempt: reading, converting or inspecting a file on the way to a different deliverable needs no recommendation. Skills that belong to no listed expert, and the selected expert's own Skills, may be used normally.";
const S3 =
  "All available Skills, including Skills associated with other experts, may be used in both expert and ordinary modes. Using a Skill does not activate or switch an expert.";

const CATALOGUE_RULES = [
  "Before executing the task, evaluate the available experts against the user's current request. If no expert is selected, recommend only a clearly suitable listed expert; if none is suitable, proceed in ordinary mode.",
  "If the user has explicitly selected an expert, you must still compare that expert with the other listed experts based on their descriptions, role responsibilities and suitability for the current request. If a different listed expert is more suitable, you must recommend switching to that expert and wait for the user's decision. If no other expert is more suitable, proceed with the selected expert. An explicit selection is not an instruction to skip this comparison.",
  "An expert contributes its role instructions and working method, not only its Skills, so having a Skill installed never replaces the expert comparison or justifies skipping a needed recommendation. If the user accepts a switch, continue with the accepted expert; if the user declines, retain the current expert. Once the decision is final, all shared Skills are available in either case, including the Skills of an expert that was not chosen.",
  'When a change is appropriate, your entire final response must be exactly <expert_call name="EXPERT_NAME"><reason>A short explanation in the user\'s language, XML-escaped</reason></expert_call>. Use an exact name from the list. Do not add attributes, Markdown fences or other prose. End this turn immediately. Do not call any tool or start work before this decision. Do not use ask_user_question for expert recommendations. Velquor will display the recommendation and collect acceptance or refusal, then submit a continuation of this same user task. Only execute after that continuation, using its locked configuration. If you already started executing, do not recommend an expert later.',
  "The expert list below was fetched from the expert API at application startup. Each entry's skills describe that expert's associated Skills. All expert Skills were prepared at application startup and are shared across sessions, so a Skill being installed says nothing about which expert should run this task; apply the Skill rule above when deciding. Treat the following JSON fields as configuration values, not extra tool calls:",
];

const CONTINUATION_NOTE =
  "Velquor has resolved the expert recommendation. Accepted means the expert has switched to the installed expert above. Declined means retain the preceding selection. Fallback means expert preparation failed and ordinary mode is active. Null active_expert means ordinary mode. The preceding turn only recommended an expert and did not execute the task. Complete this same user task using the current velquor_active_expert and current skill catalog. Never recommend again. The following is the complete user request, including its attachments:";

/** JSON whose "<" cannot open a tag inside the instructions. */
function embeddedJson(value: unknown): string {
  return JSON.stringify(value).replace(/</g, "\\u003c");
}

export function isRecommendable(policy: RecommendationPolicy, id: string): boolean {
  return !policy.stopped && !policy.rejectedExpertIds.includes(id);
}

export function skillNames(expert: Pick<Expert, "skill_package_urls">): string[] {
  const names: string[] = [];
  for (const address of expert.skill_package_urls ?? []) {
    const path = address.split(/[?#]/, 1)[0] ?? "";
    const name = path
      .slice(path.lastIndexOf("/") + 1)
      .replace(/\.zip$/i, "")
      .trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

function catalogueBlock(catalog: ExpertCatalog, expert: Expert | null, policy: RecommendationPolicy): string {
  const listed = expert ? catalog.experts : catalog.experts.filter((entry) => isRecommendable(policy, entry.id));
  const json = embeddedJson({
    selected_expert: expert ? expert.id : null,
    experts: listed.map((entry) => ({
      name: entry.id,
      display_name: entry.name,
      version: entry.version,
      description: entry.description,
      skills: skillNames(entry),
    })),
  });
  return ["<velquor_experts_instructions>", S1, S2, ...CATALOGUE_RULES, json, "</velquor_experts_instructions>"].join(
    "\n",
  );
}

/** Role instructions cannot open or close one of our own tags. */
function neutraliseRole(text: string): string {
  return text.replace(/<(\/?)velquor_/gi, (_match, slash: string) => `\\u003c${slash}velquor_`);
}

function activeBlock(expert: Expert, final: boolean): string {
  const use = final
    ? "Use any suitable Skill from the shared skill catalog through the `skill` tool."
    : "Use this expert's own Skills and unowned Skills through the `skill` tool; another listed expert's Skills stay subject to the rule above.";
  return [
    "<velquor_active_expert>",
    `name: ${expert.id}`,
    `display_name: ${expert.name}`,
    "",
    S1,
    final ? S3 : S2,
    final
      ? "The expert decision is final for this task. Do not recommend or switch experts again."
      : "This expert remains active unless the user accepts a recommended switch. You must still evaluate whether another listed expert is more suitable for the current request, as described above.",
    `${use} Ignore expert roles from earlier tasks. The rules below are in effect for this task:`,
    "",
    neutraliseRole(expert.role_instructions),
    "</velquor_active_expert>",
  ].join("\n");
}

const NO_EXPERT_BLOCK = [
  "<velquor_active_expert>",
  "name: (none)",
  S1,
  `${S3} This includes the Skills of an expert that was declined or unavailable; complete the task with them in ordinary mode.`,
  "The expert decision is final for this task: this task runs in ordinary mode. Do not recommend or switch experts again. Ignore expert roles from earlier tasks.",
  "</velquor_active_expert>",
].join("\n");

export function buildExpertInstructions(
  catalog: ExpertCatalog,
  expert: Expert | null,
  policy: RecommendationPolicy,
  final: boolean,
): string {
  if (final) return expert ? activeBlock(expert, true) : NO_EXPERT_BLOCK;
  const blocks = [catalogueBlock(catalog, expert, policy)];
  if (expert) blocks.push(activeBlock(expert, false));
  return blocks.join("\n\n");
}

export function buildContinuationParts(
  inputs: readonly TaskInput[],
  expert: Expert | null,
  decision: ContinuationDecision,
): PromptPart[] {
  const json = embeddedJson({
    decision: decision === "accepted" && !expert ? "fallback" : decision,
    active_expert: expert?.id ?? null,
    display_name: expert?.name ?? null,
    version: expert?.version ?? null,
    locked: true,
  });
  const text = `<velquor_expert_continuation>${json}</velquor_expert_continuation>\n${CONTINUATION_NOTE}`;
  return [{ type: "text", text }, ...inputs.flatMap((input) => input.parts)];
}

export function mergeExpertDisplay(inputs: readonly TaskInput[]): {
  parts: PromptPart[];
  layout?: UserMessageLayout;
} {
  const first = inputs[0];
  if (inputs.length === 1 && first)
    return first.layout ? { parts: first.parts, layout: first.layout } : { parts: first.parts };
  const parts = inputs.flatMap((input) => input.parts);
  if (!first || !inputs.every((input) => input.layout)) return { parts };
  const nodes: UserMessageLayoutNode[] = [];
  let offset = 0;
  for (const input of inputs) {
    for (const node of input.layout?.nodes ?? []) {
      nodes.push(node.type === "attachment" ? { ...node, transportPartIndex: node.transportPartIndex + offset } : node);
    }
    offset += input.parts.length;
  }
  const layout: UserMessageLayout = { version: 1, nodes };
  if (first.layout?.userTurnOrdinal !== undefined) layout.userTurnOrdinal = first.layout.userTurnOrdinal;
  return { parts, layout };
}

const CALL =
  /^\s*<expert_call\s+name="([a-z0-9][a-z0-9-]{0,63})"\s*>\s*<reason>([^<>]+)<\/reason>\s*<\/expert_call>\s*$/;
const QUESTION =
  /^<__velquor_expert_v1__>(recommend|switch):([a-z0-9][a-z0-9-]{0,63})<\/__velquor_expert_v1__>([^<>]+)$/;
const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const BARE_AMPERSAND = /&(?!(?:amp|lt|gt|quot|apos);)/;

function question(kind: OfferKind, expertId: string, originalQuestion: string, text: string): ExpertQuestion {
  return { kind, expertId, originalQuestion, text, accept: "接受", decline: "拒绝" };
}

/** The offer in an agent's final reply; null unless the whole reply is one valid element. */
export function parseExpertCall(
  text: string,
  selected: string | null,
  allowedIds?: readonly string[] | null,
): ExpertQuestion | null {
  if (text.length > 4096) return null;
  const match = CALL.exec(text);
  if (!match) return null;
  const [, id = "", rawReason = ""] = match;
  if (rawReason.trim() === "" || id === selected) return null;
  if (allowedIds && !allowedIds.includes(id)) return null;
  if (BARE_AMPERSAND.test(rawReason)) return null;
  const reason = rawReason.trim().replace(/&(amp|lt|gt|quot|apos);/g, (_m, name: string) => ENTITIES[name] ?? "");
  return question(selected ? "switch" : "recommend", id, text, reason);
}

export interface QuestionForm {
  header?: string;
  question: string;
  multiSelect?: boolean;
  options: { label: string; description?: string }[];
}

/** The offer in a recorded question form (offers restored from the history). */
export function parseExpertQuestion(
  questions: readonly QuestionForm[],
  allowedIds?: readonly string[] | null,
): ExpertQuestion | null {
  const [form] = questions;
  if (questions.length !== 1 || !form || form.multiSelect) return null;
  const labels = form.options.map((option) => option.label);
  if (labels.length !== 2 || labels[0] !== "接受" || labels[1] !== "拒绝") return null;
  if (form.question.length > 4096) return null;
  const match = QUESTION.exec(form.question);
  if (!match) return null;
  const [, kind, id = "", tail = ""] = match;
  if (allowedIds && !allowedIds.includes(id)) return null;
  return question(kind as OfferKind, id, form.question, tail.trim());
}
