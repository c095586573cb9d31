import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';
import { returnFocus } from './focusReturn';
import { holdInert } from './inertHolds';
import { tabStop, topmostIndex } from './modalOrder';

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

function takesTab(element: HTMLElement): boolean {
  const media = element instanceof HTMLMediaElement && !element.hasAttribute('tabindex');
  if (element.tabIndex < 0 && !media) return false;
  if ((element as HTMLButtonElement).disabled || element.closest('[inert]')) return false;
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
}

/** The controls Tab stops at inside `root`, in the page's order. */
function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(takesTab);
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

// Tab and Shift+Tab go round the controls of the overlay on top; the browser's own order is kept
// inside it, and taken over only at its ends and from anywhere outside it.
function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return;
  const root = topLayer();
  if (!root) return;
  const stops = tabStops(root);
  const active = document.activeElement;
  const at = active instanceof HTMLElement ? stops.indexOf(active) : -1;
  const back = event.shiftKey;
  if (at >= 0 && (back ? at > 0 : at < stops.length - 1)) return;
  event.preventDefault();
  if (at < 0 && active instanceof HTMLElement && root.contains(active) && active !== root) {
    // On something inside that Tab does not stop at (the dialog itself): the nearest stop that way.
    const follows = (s: HTMLElement) => !!(active.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING);
    const next = back ? stops.filter((s) => !follows(s)).pop() : stops.find(follows);
    if (next) {
      next.focus();
      return;
    }
  }
  const target = stops[tabStop(stops.length, at, back)];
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
