// What a message's own buttons are described by, so that the buttons of one message are told
// apart from the same buttons of the next: the message's opening words, unseen, with control
// characters shown as escapes as the message itself shows them.
import { createUniqueId, type JSX } from "solid-js";
import { visibleMessageText } from "../kit/visible-text";

const EXCERPT_LENGTH = 40;
// Only the message's opening is looked at: a reply may be megabytes long, and it changes with
// every piece that streams in.
const LOOKED_AT = 1024;

/** The opening words of `text` on one line, cut with an ellipsis. */
export function messageExcerpt(text: string): string {
  const line = visibleMessageText(text.slice(0, LOOKED_AT).replace(/\s+/g, " ").trim());
  const characters = Array.from(line);
  return characters.length > EXCERPT_LENGTH ? `${characters.slice(0, EXCERPT_LENGTH).join("")}…` : line;
}

/** An unseen excerpt of `text` and its id, for `aria-describedby`. */
export function createMessageExcerpt(text: () => string): { id: string; element: JSX.Element } {
  const id = createUniqueId();
  return {
    id,
    element: (
      <span id={id} hidden>
        {messageExcerpt(text())}
      </span>
    ),
  };
}
