// The playful phrases shown while a turn runs.
export const THINKING_PHRASES = [
  "velvel 在电脑前思考",
  "velvel 正在认真工作",
  "velvel 陷入了沉思",
  "velvel 若有所思地盯着屏幕",
  "velvel 正在冥想代码",
  "velvel 正在键盘上跳舞",
  "velvel 伸了个懒腰",
  "velvel 打了个哈欠",
  "velvel 甩了甩尾巴",
  "velvel 舔了舔爪子",
  "velvel 眯起了眼睛",
  "velvel 竖起了耳朵",
] as const;

export const PHRASE_ROTATION_MS = 4000;

/** A phrase chosen uniformly among the twelve, never the current one. */
export function pickThinkingPhrase(current?: string | null, random: () => number = Math.random): string {
  const choices = THINKING_PHRASES.filter((p) => p !== current);
  return choices[Math.min(choices.length - 1, Math.floor(random() * choices.length))] ?? THINKING_PHRASES[0];
}
