// Output cards enter the page a few to a frame: a reply that announces hundreds of files would
// otherwise build every card (its menu, its observers, its look at the file) in one frame, and
// the window would stand still for seconds whenever the reply arrives or its task is opened.
// A card asks for its turn as it is created; the first few of a frame are drawn at once, the
// others in the frames that follow, in the order they asked.
import { type Accessor, batch, createSignal, onCleanup } from "solid-js";

/** How many cards enter the page in one frame. */
export const CARDS_PER_FRAME = 20;

let grantedThisFrame = 0;
let frameAsked = false;
const waiting = new Set<(turn: boolean) => void>();

function nextFrame() {
  frameAsked = false;
  grantedThisFrame = 0;
  batch(() => {
    for (const grant of waiting) {
      if (grantedThisFrame >= CARDS_PER_FRAME) break;
      waiting.delete(grant);
      grantedThisFrame += 1;
      grant(true);
    }
  });
  // A frame that granted turns counts them until the next one.
  if (grantedThisFrame > 0) askForFrame();
}

function askForFrame() {
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(nextFrame);
}

/** Whether the card created now may be drawn: at once while the frame has room, else later. A
 *  card that ends before its turn gives the turn up. */
export function createCardTurn(): Accessor<boolean> {
  if (waiting.size === 0 && grantedThisFrame < CARDS_PER_FRAME) {
    grantedThisFrame += 1;
    askForFrame();
    return () => true;
  }
  const [turn, setTurn] = createSignal(false);
  waiting.add(setTurn);
  askForFrame();
  onCleanup(() => waiting.delete(setTurn));
  return turn;
}
