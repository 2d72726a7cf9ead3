// A text part of the conversation: Markdown blocks and output-artifact cards in reply order. A
// part too long to lay out at once shows its beginning, a note of what is left out with the way
// to the whole text, and, once the turn is over, its last lines.
import { createMemo, For, type JSX, Match, Show, Switch } from "solid-js";
import { splitArtifactSegments, trimStreamingArtifact } from "../artifacts/artifact-segments";
import type { TextPart } from "../engine/message-model";
import { OutputArtifactCard } from "../artifacts/OutputArtifactCard";
import { visibleFileName, visibleMessageText } from "../kit/visible-text";
import { createCardTurn } from "./card-pacing";
import { LargeTextNote } from "./FullTextDialog";
import { headOf, LARGE_TEXT_CHARS, tailStart } from "./large-text";
import { MarkdownContent, type MarkdownTone } from "./MarkdownContent";

interface TextPartProps {
  part: TextPart;
  streaming: boolean;
  tone?: MarkdownTone;
  onPreview?: (path: string) => void;
}

/** The place of a card that waits for its turn, of the card's size, with the file's name. */
function WaitingCard(props: { path: string }): JSX.Element {
  return (
    <div
      aria-hidden="true"
      class="flex h-[40px] max-w-[480px] items-center rounded-[10px] border border-gray-slate-4 bg-white px-[12px] text-[13px]"
    >
      <span class="truncate pl-[24px]">{visibleFileName(props.path.split(/[/\\]/).pop() || props.path)}</span>
    </div>
  );
}

/** The segments of `text`: Markdown blocks and artifact cards. */
function Segments(props: TextPartProps & { text: string }): JSX.Element {
  const segments = () => splitArtifactSegments(props.streaming ? trimStreamingArtifact(props.text) : props.text);
  // Segments are matched by position, so a growing last segment keeps its component.
  return (
    <For each={segments().map((_, i) => i)}>
      {(index) => {
        const segment = () => segments()[index];
        return (
          <Switch>
            <Match when={segment()?.kind === "artifact" && segment()}>
              {(s) => {
                const turn = createCardTurn();
                const path = () => (s() as { path: string }).path;
                return (
                  <Show when={turn()} fallback={<WaitingCard path={path()} />}>
                    <OutputArtifactCard
                      path={path()}
                      taskId={props.part.sessionID}
                      messageId={props.part.messageID}
                      generatedWhileStreaming={props.streaming}
                      onPreview={props.onPreview}
                    />
                  </Show>
                );
              }}
            </Match>
            <Match when={segment()?.kind === "markdown" && segment()}>
              {(s) => (
                <MarkdownContent
                  content={visibleMessageText((s() as { text: string }).text)}
                  tone={props.tone ?? "light"}
                  streaming={props.streaming && index === segments().length - 1}
                />
              )}
            </Match>
          </Switch>
        );
      }}
    </For>
  );
}

function LargeText(props: TextPartProps & { text: string }): JSX.Element {
  // The beginning stays the same string while the text grows, so it is laid out once; it is cut
  // from a copy of the first characters only, never by searching the whole growing text.
  const head = createMemo(() => headOf(props.text));
  const tail = createMemo(() => (props.streaming ? null : tailStart(props.text, head().length)));
  const tailText = () => {
    const at = tail();
    if (!at) return "";
    const body = props.text.slice(at.start);
    return at.inCode ? "```\n" + body : body;
  };
  const left = () => (tail()?.start ?? props.text.length) - head().length;
  return (
    <>
      <Segments {...props} text={head()} streaming={false} />
      <LargeTextNote left={left()} text={props.text} />
      <Show when={tail()}>
        <Segments {...props} text={tailText()} streaming={false} />
      </Show>
    </>
  );
}

export function TextPartView(props: TextPartProps): JSX.Element {
  const text = () => (typeof props.part.text === "string" ? props.part.text : "");
  const large = createMemo(() => text().length > LARGE_TEXT_CHARS);
  return (
    <div class="flex flex-col gap-[8px]">
      <Show when={large()} fallback={<Segments {...props} text={text()} />}>
        <LargeText {...props} text={text()} />
      </Show>
    </div>
  );
}
