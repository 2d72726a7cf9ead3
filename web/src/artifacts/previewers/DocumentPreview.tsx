// The previewer for PDF, Word and presentation files, chosen by the panel.
import { type JSX, Match, Switch } from "solid-js";
import { PdfPreview } from "./PdfPreview";
import { PresentationPreview } from "./PresentationPreview";
import type { PreviewerProps } from "./scale";
import { WordPreview } from "./WordPreview";

export function DocumentPreview(props: PreviewerProps & { kind: "pdf" | "word" | "presentation" }): JSX.Element {
  return (
    <Switch>
      <Match when={props.kind === "pdf"}>
        <PdfPreview {...props} />
      </Match>
      <Match when={props.kind === "word"}>
        <WordPreview {...props} />
      </Match>
      <Match when={props.kind === "presentation"}>
        <PresentationPreview {...props} />
      </Match>
    </Switch>
  );
}
