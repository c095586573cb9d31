import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';
import { returnFocus } from './focusReturn';
import { holdInert } from './inertHolds';
import { tabMove, tabStop, topmostIndex, type StopKind } from './modalOrder';

// Every open overlay, in the order they opened. The one drawn on top is the only part of the page that
// takes focus, clicks and keys: everything beside it and beside each of its ancestors is inert.
interface Layer {
  root: HTMLElement;
  level: number;
}

const layers: Layer[] = [];
let releases: (() => void)[] = [];
let watcher: MutationObserver | null = null;

const CANDIDATES =
  'a[href], area[href], button, input, select, textarea, iframe, summary, audio[controls], video[controls], [tabindex], [contenteditable]:not([contenteditable="false"])';

// Marks a waypoint: a stop the page makes for the one key press under way (below).
const WAYPOINT = 'data-tab-waypoint';

function takesTab(element: HTMLElement): boolean {
  if (element.hasAttribute(WAYPOINT)) return false;
  const media = element instanceof HTMLMediaElement && !element.hasAttribute('tabindex');
  if (element.tabIndex < 0 && !media) return false;
  if ((element as HTMLButtonElement).disabled || element.closest('[inert]')) return false;
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
}

/** The controls Tab stops at inside `root`, in the page's order. */
function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(takesTab);
}

/** An audio or video element with its own controls is a player: Tab goes round its controls before it goes on. */
function stopKind(element: HTMLElement): StopKind {
  return element instanceof HTMLMediaElement && element.controls ? 'player' : 'control';
}

function topLayer(): HTMLElement | null {
  const inPage = layers
    .filter((layer) => layer.root.isConnected)
    .sort((a, b) => (a.root.compareDocumentPosition(b.root) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  const top = topmostIndex(inPage.map((layer, order) => ({ level: layer.level, order })));
  return inPage[top]?.root ?? null;
}

/** Whether `element` lies in the overlay on top, or no overlay is open. */
export function inTopLayer(element: Element | null): boolean {
  const top = topLayer();
  return top === null || (element !== null && top.contains(element));
}

/** Focus somewhere inside the overlay: its first stop, else the dialog itself. */
function focusInto(root: HTMLElement, backwards = false): void {
  const stops = tabStops(root);
  const target = stops[tabStop(stops.length, -1, backwards)] ?? root.querySelector<HTMLElement>('[tabindex="-1"][role]') ?? root;
  target.focus();
}

/**
 * A stop of the page's own for the one key press under way, which the browser's move starts from or ends at:
 * gone in the task after the key's (after its default action); should it still hold the focus then, the focus
 * goes to `fallback`.
 */
function waypoint(fallback: HTMLElement): HTMLElement {
  const point = document.createElement('span');
  point.setAttribute(WAYPOINT, '');
  point.setAttribute('aria-hidden', 'true');
  point.tabIndex = 0;
  point.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;overflow:hidden;opacity:0;pointer-events:none';
  setTimeout(() => {
    const held = document.activeElement === point;
    point.remove();
    if (held) fallback.focus();
  });
  return point;
}

// Tab and Shift+Tab go round the controls of the overlay on top; the browser's own order is kept inside it,
// and taken over only at its ends and from anywhere outside it. A player's controls live out of the page's
// sight (the focus stays on the player while it goes round them), so from a player the browser moves the
// focus on, and a guard at the overlay's end (its start going back) takes it round should it get there.
function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return;
  const root = topLayer();
  if (!root) return;
  const stops = tabStops(root);
  const kinds = stops.map(stopKind);
  const active = document.activeElement;
  const back = event.shiftKey;
  const at = active instanceof HTMLElement ? stops.indexOf(active) : -1;
  let move = tabMove(kinds, at, back);
  if (move.move === 'native') return;
  if (at < 0 && active instanceof HTMLElement && root.contains(active) && active !== root) {
    // On something inside that Tab does not stop at (the dialog itself): the nearest stop that way.
    const follows = stops.map((s) => !!(active.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING));
    const near = back ? follows.lastIndexOf(false) : follows.indexOf(true);
    if (near >= 0) move = { move: kinds[near] === 'player' ? 'enter' : 'focus', stop: near };
  }
  const target = 'stop' in move ? stops[move.stop] : undefined;
  if (move.move === 'guarded' && target) {
    const guard = waypoint(target);
    guard.addEventListener('focus', () => target.focus(), { once: true });
    if (back) root.prepend(guard);
    else root.append(guard);
    return;
  }
  if (move.move === 'enter' && target) {
    // The browser's own move goes on from just beside the player, onto its first control (its last going back).
    const point = waypoint(target);
    if (back) target.after(point);
    else target.before(point);
    point.focus({ preventScroll: true });
    return;
  }
  event.preventDefault();
  if (target) target.focus();
  else if (!(active instanceof Element && root.contains(active))) focusInto(root);
}

function arrange(): void {
  for (const release of releases) release();
  releases = [];
  watcher?.disconnect();
  const top = topLayer();
  if (!top) {
    window.removeEventListener('keydown', onKeyDown, true);
    return;
  }
  watcher ??= new MutationObserver(arrange);
  for (let node: Element = top; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling !== node && !(sibling instanceof HTMLScriptElement)) releases.push(holdInert(sibling));
    }
    // Whatever comes in beside the overlay later is covered too.
    watcher.observe(node.parentElement, { childList: true });
  }
  window.addEventListener('keydown', onKeyDown, true);
}

/**
 * Makes the overlay whose outermost element is `root` modal: while it is the top one (the highest
 * `level`, of equals the last in the page), nothing else in the page takes focus, clicks or keys, and
 * Tab stays inside it. When it closes, the focus goes back where it was when it opened.
 */
export function useModalLayer(root: RefObject<HTMLElement | null>, level: number): void {
  useLayoutEffect(() => {
    const element = root.current;
    if (!element) return;
    // Noted before anything goes inert and lets go of its focus.
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const layer = { root: element, level };
    layers.push(layer);
    arrange();
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      arrange();
      // After the page has let go of its own inert cover too, so that what was behind can take the focus again.
      setTimeout(() => {
        returnFocus(before);
        const top = topLayer();
        if (top && !top.contains(document.activeElement)) focusInto(top);
      });
    };
  }, [root, level]);
}

/** Whether an overlay inside `within` is open above `level`: a sheet opened at that level would lie unseen beneath it. */
export function overlayAbove(level: number, within: Element | null): boolean {
  return within !== null && layers.some((layer) => layer.level > level && within.contains(layer.root));
}
