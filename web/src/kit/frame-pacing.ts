// Heavy items enter the page a few to a frame: a list that gains hundreds of them at once (the
// output cards of a reply, the preview tabs of its files) would otherwise build every one in one
// frame, and the window would stand still for as long. An item asks for its turn as it is
// created; the first few of a frame are drawn at once, the others in the frames that follow, in
// the order they asked, those that wait behind the others (`later`) only once no other waits.
import { type Accessor, batch, createSignal, onCleanup } from "solid-js";

/** How many items enter the page in one frame. */
export const ITEMS_PER_FRAME = 20;

let grantedThisFrame = 0;
let frameAsked = false;
const waiting = { first: new Set<(turn: boolean) => void>(), later: new Set<(turn: boolean) => void>() };

function nextFrame() {
  frameAsked = false;
  grantedThisFrame = 0;
  batch(() => {
    for (const queue of [waiting.first, waiting.later]) {
      for (const grant of queue) {
        if (grantedThisFrame >= ITEMS_PER_FRAME) break;
        queue.delete(grant);
        grantedThisFrame += 1;
        grant(true);
      }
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

/** Whether the item created now may be drawn: at once while the frame has room and nothing
 *  waits, else later. An item that ends before its turn gives the turn up. */
export function createItemTurn(order: "first" | "later" = "first"): Accessor<boolean> {
  if (waiting.first.size === 0 && waiting.later.size === 0 && grantedThisFrame < ITEMS_PER_FRAME) {
    grantedThisFrame += 1;
    askForFrame();
    return () => true;
  }
  const [turn, setTurn] = createSignal(false);
  const queue = waiting[order];
  queue.add(setTurn);
  askForFrame();
  onCleanup(() => queue.delete(setTurn));
  return turn;
}
