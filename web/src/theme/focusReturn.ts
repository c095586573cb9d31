/**
 * Marks an element that takes the focus when an overlay closes and the element that had the
 * focus before it opened is gone (the list's selected row). A field marked `autofocus` counts too.
 */
export const FOCUS_FALLBACK_ATTRIBUTE = 'data-focus-fallback';

const FALLBACKS = `[${FOCUS_FALLBACK_ATTRIBUTE}], [autofocus]`;

function takesFocus(element: HTMLElement): boolean {
  element.focus();
  return document.activeElement === element;
}

/**
 * Gives the focus back to `before` as an overlay closes, unless something else has taken it since;
 * when `before` is gone or cannot take it (hidden, disabled, inert), the topmost fallback that can.
 */
export function returnFocus(before: HTMLElement | null): void {
  const now = document.activeElement;
  if (now !== null && now !== document.body) return;
  if (before !== null && before !== document.body && before.isConnected && takesFocus(before)) return;
  // Later in the page lies higher: a sheet still open above the content is the place to go back to.
  [...document.querySelectorAll<HTMLElement>(FALLBACKS)].reverse().some(takesFocus);
}
