// The place of one output card in a reply. A reply may announce hundreds of files: only the
// cards near the conversation's view are drawn, each with its menu, its observers, its look at
// the file and its watch on it; the others hold their place, of a card's size and with the
// file's name, until the person scrolls near them. A card scrolled far away again gives its
// place back at the height it was drawn with, so the reply does not move under the person.
import { createSignal, type JSX, onCleanup, onMount, Show } from "solid-js";
import { reportGeneratedArtifact } from "../artifacts/generated-artifacts";
import { OutputArtifactCard } from "../artifacts/OutputArtifactCard";
import { watchNearView } from "../kit/near-view";
import { visibleFileName } from "../kit/visible-text";
import { createCardTurn } from "./card-pacing";

interface CardProps {
  path: string;
  taskId: string;
  messageId: string;
  /** Whether the reply is still arriving. */
  streaming: boolean;
  onPreview?: (path: string) => void;
}

/** A card not drawn: its place, with the file's name, at the card's last height. */
function WaitingCard(props: { path: string; height: number }): JSX.Element {
  return (
    <div
      aria-hidden="true"
      class="flex max-w-[480px] items-center rounded-[10px] border border-gray-slate-4 bg-white px-[12px] text-[13px]"
      style={{ height: `${props.height || 40}px` }}
    >
      <span class="truncate pl-[24px]">{visibleFileName(props.path.split(/[/\\]/).pop() || props.path)}</span>
    </div>
  );
}

/** A card near the view, drawn in its turn: a few cards enter the page in one frame. */
function PacedCard(props: CardProps): JSX.Element {
  const turn = createCardTurn();
  return (
    <Show when={turn()} fallback={<WaitingCard path={props.path} height={0} />}>
      <OutputArtifactCard
        path={props.path}
        taskId={props.taskId}
        messageId={props.messageId}
        generatedWhileStreaming={props.streaming}
        onPreview={props.onPreview}
      />
    </Show>
  );
}

export function OutputCardPlace(props: CardProps): JSX.Element {
  let place!: HTMLDivElement;
  const [near, setNear] = createSignal(false);
  const [height, setHeight] = createSignal(0);
  onMount(() => {
    // Every file of a reply that arrives counts as made, whether or not its card is drawn.
    if (props.streaming) {
      reportGeneratedArtifact({ path: props.path, sessionID: props.taskId, messageID: props.messageId });
    }
    let stop: (() => void) | undefined;
    let ended = false;
    // Watched against the conversation's list, which a row drawn apart from the page reaches
    // only once it is put in: a frame later at most.
    const watch = () => {
      if (ended) return;
      stop = watchNearView(place, place.closest("[role=log]"), (next) => {
        if (next === near()) return;
        if (!next) setHeight(place.offsetHeight);
        setNear(next);
      });
    };
    if (place.isConnected || typeof requestAnimationFrame !== "function") watch();
    else requestAnimationFrame(watch);
    onCleanup(() => {
      ended = true;
      stop?.();
    });
  });
  return (
    <div ref={place} data-output-card>
      <Show when={near()} fallback={<WaitingCard path={props.path} height={height()} />}>
        <PacedCard {...props} />
      </Show>
    </div>
  );
}
