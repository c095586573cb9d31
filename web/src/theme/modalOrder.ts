/** Where an open overlay stands: its stacking level, and its place in the page (later is drawn higher). */
export interface LayerPlace {
  level: number;
  order: number;
}

/** The overlay drawn on top of the others: the highest level, and of equal levels the last in the page; -1 for none. */
export function topmostIndex(layers: readonly LayerPlace[]): number {
  let top = -1;
  layers.forEach((layer, i) => {
    const best = layers[top];
    if (!best || layer.level > best.level || (layer.level === best.level && layer.order > best.order)) top = i;
  });
  return top;
}

/**
 * Which of `count` stops Tab (or Shift+Tab, `backwards`) moves to inside an overlay, from the stop at `current`;
 * from somewhere else (`current` -1), the first stop (the last going back). Past either end it wraps; -1 with no stops.
 */
export function tabStop(count: number, current: number, backwards: boolean): number {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

/**
 * What a stop is to Tab: a control takes the focus once; a player (an audio or video element with its own
 * controls) hands it round its controls one by one, out of the page's sight, before it lets it go on.
 */
export type StopKind = 'control' | 'player';

/**
 * How Tab (or Shift+Tab) moves the focus on inside an overlay:
 * - `native`: the browser moves it, and the next stop it reaches lies inside the overlay;
 * - `guarded`: the browser moves it on through a player's controls, and should it go past the overlay's end
 *   (its start going back), a guard there takes it round to `stop`;
 * - `focus`: the page moves it to `stop`;
 * - `enter`: the page sets it just before the player `stop` (just after it going back), and the browser moves
 *   it in, onto the player's first control (its last going back);
 * - `none`: there is no stop.
 */
export type TabMove = { move: 'native' | 'none' } | { move: 'guarded' | 'focus' | 'enter'; stop: number };

/**
 * The move of Tab (or Shift+Tab, `backwards`) over `stops`, from the stop at `current` (-1 from elsewhere).
 * Only a control at the overlay's end (its start going back) wraps at once: from a player the browser goes on
 * through its controls, and only where they end does the focus come round.
 */
export function tabMove(stops: readonly StopKind[], current: number, backwards: boolean): TabMove {
  const at = current >= 0 && current < stops.length ? current : -1;
  const last = at >= 0 && (backwards ? at === 0 : at === stops.length - 1);
  if (at >= 0 && !last) return { move: 'native' };
  const stop = tabStop(stops.length, at, backwards);
  if (stop < 0) return { move: 'none' };
  if (at >= 0 && stops[at] === 'player') return { move: 'guarded', stop };
  return { move: stops[stop] === 'player' ? 'enter' : 'focus', stop };
}
