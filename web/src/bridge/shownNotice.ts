// The window keeps a page out of sight until the page says its screen is drawn: a new page until its
// first screen, and, after the session's lock, a page that stays (it was locked already) until it
// says so again.

import { hostBridge } from '../host';

let firstTold = false;

function tellOnceDrawn(): void {
  // The second frame's callbacks run once the first one, with the screen in it, has been painted.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      try {
        hostBridge().shown();
      } catch {
        // No host: no window waits.
      }
    }),
  );
}

/** Tells the window, once per page, that its first screen other than the loading one is drawn. */
export function tellFirstScreenShown(): void {
  if (firstTold) return;
  firstTold = true;
  tellOnceDrawn();
}

/**
 * Tells the window that this page stays and shows what it draws now. Before the first screen the
 * window waits for that one, and is told nothing.
 */
export function tellStillShown(): void {
  if (firstTold) tellOnceDrawn();
}
