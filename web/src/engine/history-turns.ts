// The turns of a history: which one is open, and the end of one the records never ended.
import { TURN_INTERRUPTED } from "../errors/error-text";
import type { HistoryMessages } from "./history-messages";
import type { HistoryRequests } from "./history-requests";

export function createHistoryTurns(messages: HistoryMessages, requests: HistoryRequests) {
  // A turn the records started and never ended was cut off with the program (killed, or the
  // machine went down) before anyone could record its end: it reads as a turn whose engine died.
  // Its end is due where the next turn begins (its start, or a prompt after the open turn's own)
  // or at the end of the records.
  let turnOpen = false;
  let turnPromptSeen = false;

  const endCutOff = () => {
    if (!turnOpen) return;
    turnOpen = false;
    requests.settle();
    messages.addPart(messages.open("assistant"), "error", { id: "", type: "error", text: TURN_INTERRUPTED });
  };
  /** A prompt after the open turn's own begins the next turn. */
  const prompt = () => {
    if (turnPromptSeen) endCutOff();
  };

  return {
    started() {
      endCutOff();
      requests.settle();
      turnOpen = true;
      turnPromptSeen = false;
    },
    /** The turn ended (completed, aborted, failed); its requests are settled. */
    ended() {
      turnOpen = false;
      requests.settle();
    },
    prompt,
    /** The prompt event of a turn: the open turn's own prompt. */
    ownPrompt() {
      prompt();
      turnPromptSeen = turnOpen;
    },
    endCutOff,
  };
}
export type HistoryTurns = ReturnType<typeof createHistoryTurns>;
