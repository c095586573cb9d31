import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';
import { inTopLayer } from './modalLayers';

/**
 * Escape calls `onEscape`, caught on the window before any element sees it. The key is
 * not passed on to the page, but other listeners on the window still hear it. Given the overlay it
 * belongs to (`within`, any element of it), it answers only while that overlay is on top.
 */
export function useEscape(onEscape: () => void, active = true, within?: RefObject<Element | null>): void {
  useEffect(() => {
    if (!active) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || (within && !inTopLayer(within.current))) return;
      e.preventDefault();
      e.stopPropagation();
      onEscape();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [onEscape, active, within]);
}
