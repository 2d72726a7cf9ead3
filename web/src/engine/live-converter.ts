// Turns each engine event message of one conversation into the records that update the page's
// message model. One converter per conversation; the facade creates and drops them.
// The handlers of each kind of message are in live-handlers, the state they build on in live-state.
import { isRetryingStreamError } from "../errors/error-text";
import { isObject, text } from "./item-readers";
import { liveEventHandlers } from "./live-handlers";
import { createLiveConversation, createLiveStep, type LiveStep, startTurn } from "./live-state";
import type { UiEvent } from "./message-model";

/** The message types after which a passing reconnect notice goes away. */
export const KNOWN_EVENT_TYPES: ReadonlySet<string> = new Set([
  "task_started",
  "task_complete",
  "turn_aborted",
  "error",
  "stream_error",
  "plan_update",
  "item_started",
  "item_completed",
  "agent_message_delta",
  "agent_message_content_delta",
  "agent_message",
  "agent_reasoning_raw_content_delta",
  "agent_reasoning_raw_content",
  "agent_reasoning",
  "agent_reasoning_delta",
  "reasoning_content_delta",
  "reasoning_raw_content_delta",
  "agent_reasoning_section_break",
  "exec_command_begin",
  "exec_command_output_delta",
  "exec_command_end",
  "patch_apply_begin",
  "patch_apply_end",
  "mcp_tool_call_begin",
  "mcp_tool_call_end",
  "web_search_begin",
  "web_search_end",
  "view_image_tool_call",
  "raw_response_item",
  "response_item",
]);

export function createLiveEventConverter(initialConversationId = "") {
  const conversation = createLiveConversation(initialConversationId);
  // The reconnect notice goes to the message of the turn it showed in.
  const notice = (step: LiveStep) => {
    if (!conversation.notice) {
      conversation.notice = { messageId: step.turn().messageId, partId: `part_recovery_issue_${step.turnKey()}` };
    }
    return conversation.notice;
  };
  const handlers = liveEventHandlers(notice);

  function convert(msg: unknown, conversationId = "", turn = ""): UiEvent[] {
    if (!isObject(msg)) return [];
    let newConversation = false;
    if (conversationId) {
      newConversation = turn !== "" && conversationId !== conversation.conversationId;
      conversation.conversationId = conversationId;
    }
    if (turn && (newConversation || turn !== conversation.turn.turnId)) startTurn(conversation, turn);
    const step = createLiveStep(conversation, msg, turn);
    const type = text(msg.type);

    const shown = conversation.notice;
    if (shown && KNOWN_EVENT_TYPES.has(type) && !isRetryingStreamError(type, msg.message)) {
      step.out.push({
        type: "message.part.removed",
        properties: step.withTurn({ sessionID: step.sessionID, messageID: shown.messageId, partID: shown.partId }),
      });
      conversation.notice = null;
    }

    const responseItem =
      type === "response_item" || type === "raw_response_item" ? (msg.item ?? msg.payload) : undefined;
    const viewed = conversation.images.offer(msg, responseItem);
    if (viewed) {
      viewed.urls.forEach((url, index) => {
        step.partUpdate({ id: `part_view_image_content_${viewed.callId}_${index}`, type: "image", url });
      });
      return step.out;
    }
    handlers.get(type)?.(step, msg, type);
    return step.out;
  }

  return { convert };
}
export type LiveEventConverter = ReturnType<typeof createLiveEventConverter>;
