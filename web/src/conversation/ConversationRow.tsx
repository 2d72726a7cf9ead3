// One message of the opened conversation as a row: the user's bubble, or the reply's items with
// the expert's label, the turn's indicator and the reaction bar under an exchange's last reply.
import { type JSX, onCleanup, Show } from "solid-js";
import type { ConversationMessage } from "../engine/message-model";
import { ExpertLabel } from "../experts/ExpertNotices";
import { AssistantItems, type ItemContext } from "./AssistantMessage";
import type { ReactionKind } from "./assistant-reactions";
import { ReactionBar } from "./ReactionBar";
import {
  exchangeAssistantParts,
  hasRow,
  indicatorStatus,
  plainMessages,
  replyId,
  showsReactionBar,
  showsRowIndicator,
  type TurnView,
} from "./rows";
import type { ConversationSession } from "./session-source";
import { ThinkingIndicator } from "./ThinkingIndicator";
import { UserMessageBubble } from "./UserMessageBubble";

// A row's mark goes by its message's session (else the selected one) and its exchange's reply id.
// Marks stored before replies had that id sit under the message's own id: they still show, and
// the next click moves them over.
function reactionIds(session: ConversationSession, message: ConversationMessage, index: number) {
  // The user messages up to the row are counted in the plain messages: through the store, the
  // first row of a long conversation would read, and watch, every message's role. The count of
  // messages is watched.
  const all = session.messages();
  return {
    sessionId: message.info.sessionID || session.selectedSessionId() || "",
    messageId: replyId(plainMessages(all), Math.min(index, all.length - 1)),
    earlierId: message.info.id,
  };
}

function markOf(session: ConversationSession, sessionId: string, messageId: string): ReactionKind | null {
  const mark = sessionId && messageId ? session.assistantReactionFor?.(sessionId, messageId) : null;
  return mark === "like" || mark === "dislike" ? mark : null;
}

function reactionOf(session: ConversationSession, message: ConversationMessage, index: number): ReactionKind | null {
  const { sessionId, messageId, earlierId } = reactionIds(session, message, index);
  return markOf(session, sessionId, messageId) ?? markOf(session, sessionId, earlierId);
}

function toggleReaction(session: ConversationSession, message: ConversationMessage, index: number, kind: ReactionKind) {
  const { sessionId, messageId, earlierId } = reactionIds(session, message, index);
  if (!sessionId || !messageId) return;
  const earlier = markOf(session, sessionId, messageId) ? null : markOf(session, sessionId, earlierId);
  if (earlier) {
    // Clicking the earlier mark's own kind clears it; the other kind replaces it.
    void session.toggleAssistantReaction?.(sessionId, earlierId, earlier);
    if (earlier === kind) return;
  }
  void session.toggleAssistantReaction?.(sessionId, messageId, kind);
}

/** Rows are matched by position: an updated copy of a message keeps its row. */
export function ConversationRow(props: {
  message: () => ConversationMessage | undefined;
  index: number;
  session: ConversationSession;
  sessionId: string;
  /** Whether the selected session's turn runs; what the turn shows; the thinking phrase of the moment. */
  running: () => boolean;
  turn: () => TurnView;
  phrase: () => string;
  context: ItemContext;
  /** The rows drawn, by position: the row is there while it is drawn. */
  rows: Map<number, HTMLElement>;
}): JSX.Element {
  const session = props.session;
  const message = () => props.message()!;
  const messages = () => session.messages();
  const isLastRunning = () => props.running() && props.index === messages().length - 1;
  onCleanup(() => props.rows.delete(props.index));
  return (
    <Show when={props.message() && hasRow(message())}>
      <div
        ref={(element) => props.rows.set(props.index, element)}
        data-message-id={message().info.id}
        class={`message-box flex w-full ${message().info.role === "user" ? "justify-end" : "justify-start"}`}
      >
        <Show
          when={message().info.role === "user"}
          fallback={
            <div class="flex w-full min-w-0 flex-col gap-[12px]">
              <ExpertLabel expert={message().info.expert} isProcessing={isLastRunning()} />
              <AssistantItems parts={message().parts} streaming={isLastRunning()} context={props.context} />
              <Show when={showsRowIndicator(messages(), props.index, props.turn())}>
                <ThinkingIndicator
                  sessionId={props.sessionId}
                  status={indicatorStatus(messages(), props.index)}
                  tip={props.phrase()}
                />
              </Show>
              <Show when={showsReactionBar(messages(), props.index, props.running())}>
                <ReactionBar
                  parts={exchangeAssistantParts(messages(), props.index)}
                  reaction={reactionOf(session, message(), props.index)}
                  onReactionToggle={(kind) => toggleReaction(session, message(), props.index, kind)}
                />
              </Show>
            </div>
          }
        >
          <UserMessageBubble message={message()} />
        </Show>
      </div>
    </Show>
  );
}
