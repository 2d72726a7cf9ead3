// A text part of the conversation: Markdown blocks and output-artifact cards in reply order.
import { For, type JSX, Match, Switch } from "solid-js";
import { splitArtifactSegments, trimStreamingArtifact } from "../artifacts/artifact-segments";
import type { TextPart } from "../engine/message-model";
import { OutputArtifactCard } from "../artifacts/OutputArtifactCard";
import { MarkdownContent, type MarkdownTone } from "./MarkdownContent";

export function TextPartView(props: {
  part: TextPart;
  streaming: boolean;
  tone?: MarkdownTone;
  onPreview?: (path: string) => void;
}): JSX.Element {
  const segments = () => {
    const text = typeof props.part.text === "string" ? props.part.text : "";
    return splitArtifactSegments(props.streaming ? trimStreamingArtifact(text) : text);
  };
  // Segments are matched by position, so a growing last segment keeps its component.
  return (
    <div class="flex flex-col gap-[8px]">
      <For each={segments().map((_, i) => i)}>
        {(index) => {
          const segment = () => segments()[index];
          return (
            <Switch>
              <Match when={segment()?.kind === "artifact" && segment()}>
                {(s) => (
                  <OutputArtifactCard
                    path={(s() as { path: string }).path}
                    taskId={props.part.sessionID}
                    messageId={props.part.messageID}
                    generatedWhileStreaming={props.streaming}
                    onPreview={props.onPreview}
                  />
                )}
              </Match>
              <Match when={segment()?.kind === "markdown" && segment()}>
                {(s) => (
                  <MarkdownContent
                    content={(s() as { text: string }).text}
                    tone={props.tone ?? "light"}
                    streaming={props.streaming && index === segments().length - 1}
                  />
                )}
              </Match>
            </Switch>
          );
        }}
      </For>
    </div>
  );
}
