// A text part of the conversation: Markdown blocks and output-artifact cards in reply order. A
// part too long to lay out at once shows its beginning, a note of what is left out with the way
// to the whole text, and, once the turn is over, its last lines.
import { createMemo, For, type JSX, Match, Show, Switch } from "solid-js";
import { splitArtifactSegments, trimStreamingArtifact } from "../artifacts/artifact-segments";
import type { TextPart } from "../engine/message-model";
import { visibleMessageText } from "../kit/visible-text";
import { LargeTextNote } from "./FullTextDialog";
import { headOf, LARGE_TEXT_CHARS, tailStart } from "./large-text";
import { MarkdownContent, type MarkdownTone } from "./MarkdownContent";
import { OutputCardPlace } from "./OutputCardPlace";

interface TextPartProps {
  part: TextPart;
  streaming: boolean;
  tone?: MarkdownTone;
  onPreview?: (path: string) => void;
}

/** The segments of `text`: Markdown blocks and artifact cards. */
function Segments(props: TextPartProps & { text: string }): JSX.Element {
  // Cut once per change of the text, not once for each segment that reads its own: a reply of
  // 200 output files was cut 1,400 times as it arrived.
  const segments = createMemo(() =>
    splitArtifactSegments(props.streaming ? trimStreamingArtifact(props.text) : props.text),
  );
  // Segments are matched by position, so a growing last segment keeps its component.
  return (
    <For each={segments().map((_, i) => i)}>
      {(index) => {
        const segment = () => segments()[index];
        return (
          <Switch>
            <Match when={segment()?.kind === "artifact" && segment()}>
              {(s) => (
                <OutputCardPlace
                  path={(s() as { path: string }).path}
                  taskId={props.part.sessionID}
                  messageId={props.part.messageID}
                  streaming={props.streaming}
                  onPreview={props.onPreview}
                />
              )}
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
  // The end's place is kept with the text it was found in: a turn that starts and ends around
  // an unchanged reply (each send in its task) does not look through its megabytes again.
  let known: { text: string; at: ReturnType<typeof tailStart> } | undefined;
  const tail = createMemo(() => {
    if (props.streaming) return null;
    const text = props.text;
    if (known?.text !== text) known = { text, at: tailStart(text, head().length) };
    return known.at;
  });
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
