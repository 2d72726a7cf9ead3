// Output cards enter the page a few to a frame: a reply that announces hundreds of files would
// otherwise build every card (its menu, its observers, its look at the file) in one frame, and
// the window would stand still for seconds whenever the reply arrives or its task is opened.
import { createItemTurn, ITEMS_PER_FRAME } from "../kit/frame-pacing";

/** How many cards enter the page in one frame. */
export const CARDS_PER_FRAME = ITEMS_PER_FRAME;

/** Whether the card created now may be drawn: at once while the frame has room, else later. */
export const createCardTurn = () => createItemTurn();
