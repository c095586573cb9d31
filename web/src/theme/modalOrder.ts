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
