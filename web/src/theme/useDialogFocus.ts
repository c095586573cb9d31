import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

/**
 * Moves the focus into a dialog when it opens (to `selector` inside it, else the dialog itself);
 * its modal layer gives it back when the dialog closes.
 */
export function useDialogFocus(dialog: RefObject<HTMLElement | null>, selector = 'button'): void {
  useLayoutEffect(() => {
    const root = dialog.current;
    (root?.querySelector<HTMLElement>(selector) ?? root)?.focus();
  }, [dialog, selector]);
}
