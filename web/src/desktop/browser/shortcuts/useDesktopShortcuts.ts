import { useLayoutEffect } from 'preact/hooks';
import { isMacPlatform } from '../../../lib/isMacPlatform';
import { useLatest } from '../../../ui/useLatest';
import { shortcutFor, type ShortcutAction } from './shortcuts';

export type ShortcutHandlers = Partial<Record<ShortcutAction, () => void>>;
export type ShortcutSource = 'key' | 'menu';

// One key press can reach the page twice: as the menu accelerator's event and as a
// key-down. Whichever comes first runs; the other, for the same action, is dropped.
const SAME_PRESS_MS = 400;
let lastClaim: { action: ShortcutAction; source: ShortcutSource; at: number } | null = null;

export function claimShortcut(action: ShortcutAction, source: ShortcutSource, now = Date.now()): boolean {
  const prior = lastClaim;
  if (prior && prior.action === action && prior.source !== source && now - prior.at < SAME_PRESS_MS) {
    lastClaim = null;
    return false;
  }
  lastClaim = { action, source, at: now };
  return true;
}

const PLAIN_KEY_ACTIONS: ReadonlySet<ShortcutAction> = new Set(['next', 'previous', 'open', 'clearSearch']);

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

function hasTextSelection(): boolean {
  const selection = window.getSelection();
  return !!selection && !selection.isCollapsed && selection.toString() !== '';
}

export function useDesktopShortcuts(handlers: ShortcutHandlers, enabled: boolean): void {
  const current = useLatest(handlers);

  // Bound as the screen is committed, not a frame later: a shortcut pressed as soon as the
  // screen shows (Ctrl+L right after an unlock) must not go unheard.
  useLayoutEffect(() => {
    if (!enabled) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const target = event.target;
      const action = shortcutFor(event, {
        isMac: isMacPlatform(),
        inTextField: isTextField(target),
        hasTextSelection: hasTextSelection(),
      });
      if (action === null) return;
      // Plain keys steer the list only from the list and its search field: a text field of its
      // own (the sync bar's password prompt) keeps its Enter, Esc and arrows.
      if (PLAIN_KEY_ACTIONS.has(action) && isTextField(target) && !(target as Element).closest('[data-desktop-list]')) return;
      if (action === 'open' && target instanceof Element) {
        // A focused button keeps its own Enter, except a row of the list.
        const isButton = target.getAttribute('role') === 'button' || target.tagName === 'BUTTON';
        if (isButton && !target.closest('[data-desktop-list]')) return;
      }
      const handler = current.current[action];
      if (!handler) return;
      event.preventDefault();
      if (claimShortcut(action, 'key')) handler();
    };
    // Where the window's Edit menu owns Ctrl+C, the key never reaches the page; its copy
    // command does. With nothing selected, that command becomes Copy username.
    const copyIsOurs = () => !!current.current.copyUsername && !isTextField(document.activeElement) && !hasTextSelection();
    const onBeforeCopy = (event: Event) => {
      if (copyIsOurs()) event.preventDefault(); // enables the command with nothing selected
    };
    const onCopy = (event: Event) => {
      if (!copyIsOurs()) return;
      event.preventDefault();
      if (claimShortcut('copyUsername', 'menu')) current.current.copyUsername?.();
    };
    window.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('beforecopy', onBeforeCopy, true);
    document.addEventListener('copy', onCopy, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('beforecopy', onBeforeCopy, true);
      document.removeEventListener('copy', onCopy, true);
    };
  }, [enabled, current]);
}
