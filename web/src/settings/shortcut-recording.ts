// What a key press does while the quick-wake box records a new combination. The keys a person
// uses to move around the window or to answer the box keep their meaning: Escape cancels the
// recording, Tab with any modifier leaves the box (and ends the recording) as everywhere else,
// and Enter, Space, Backspace and the arrows without Control, Alt or Super do what they always
// do (Enter and Space press the box, which ends the recording). Every other press is a
// candidate for the shortcut.

type KeyPress = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "metaKey">;

export type RecordingKeyRole = "cancel" | "leave" | "pass" | "capture";

const EDITING_CODES = new Set([
  "Enter",
  "NumpadEnter",
  "Space",
  "Backspace",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
]);

export function recordingKeyRole(event: KeyPress): RecordingKeyRole {
  if (event.key === "Escape" || event.code === "Escape") return "cancel";
  if (event.key === "Tab" || event.code === "Tab") return "leave";
  const commanding = event.ctrlKey || event.altKey || event.metaKey;
  if (!commanding && EDITING_CODES.has(event.code)) return "pass";
  return "capture";
}
