import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

/**
 * Moves the focus into a dialog when it opens (to `selector` inside it, else the dialog
 * itself) and back to where it was when the dialog closes, unless something else took it.
 */
export function useDialogFocus(dialog: RefObject<HTMLElement | null>, selector = 'button'): void {
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = dialog.current;
    (root?.querySelector<HTMLElement>(selector) ?? root)?.focus();
    return () => {
      // After the page has let go of inert, so the element can take the focus again.
      setTimeout(() => {
        const now = document.activeElement;
        if (before?.isConnected && (now === null || now === document.body)) before.focus();
      });
    };
  }, [dialog, selector]);
}
