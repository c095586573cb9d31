import { useEffect } from 'preact/hooks';

/**
 * Escape calls `onEscape`, caught on the window before any element sees it. The key is
 * not passed on to the page, but other listeners on the window still hear it.
 */
export function useEscape(onEscape: () => void, active = true): void {
  useEffect(() => {
    if (!active) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      onEscape();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [onEscape, active]);
}
