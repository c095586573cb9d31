import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';
import { useFocusReturn } from './focusReturn';

/**
 * Moves the focus into a dialog when it opens (to `selector` inside it, else the dialog itself)
 * and back to where it was when the dialog closes.
 */
export function useDialogFocus(dialog: RefObject<HTMLElement | null>, selector = 'button'): void {
  useFocusReturn();
  useLayoutEffect(() => {
    const root = dialog.current;
    (root?.querySelector<HTMLElement>(selector) ?? root)?.focus();
  }, [dialog, selector]);
}
