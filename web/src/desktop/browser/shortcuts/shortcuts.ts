export type ShortcutAction =
  | 'search'
  | 'lock'
  | 'copyUsername'
  | 'copyPassword'
  | 'shortcuts'
  | 'print'
  | 'settings'
  | 'next'
  | 'previous'
  | 'open'
  | 'clearSearch';

export interface Shortcut {
  action: ShortcutAction;
  keys: readonly string[];
  label: string;
}

export const SHORTCUTS: readonly Shortcut[] = Object.freeze([
  { action: 'search', keys: ['Mod', 'F'], label: 'Search this vault' },
  { action: 'lock', keys: ['Mod', 'L'], label: 'Lock' },
  { action: 'copyUsername', keys: ['Mod', 'C'], label: 'Copy username' },
  { action: 'copyPassword', keys: ['Mod', 'Shift', 'C'], label: 'Copy password' },
  { action: 'shortcuts', keys: ['Mod', '/'], label: 'Show keyboard shortcuts' },
  { action: 'print', keys: ['Mod', 'P'], label: 'Print the item' },
  { action: 'settings', keys: ['Mod', ','], label: 'Settings' },
  { action: 'next', keys: ['\u2193'], label: 'Next item' },
  { action: 'previous', keys: ['\u2191'], label: 'Previous item' },
  { action: 'open', keys: ['Enter'], label: 'Open the document or message' },
  { action: 'clearSearch', keys: ['Esc'], label: 'Close, or clear the search' },
]);

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface ShortcutContext {
  isMac: boolean;
  inTextField: boolean;
  hasTextSelection: boolean;
}

export function shortcutFor(event: KeyLike, context: ShortcutContext): ShortcutAction | null {
  const mod = context.isMac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (mod && !event.altKey) {
    const shift = event.shiftKey;
    switch (key) {
      case 'f':
        return shift ? null : 'search';
      case 'l':
        return shift ? null : 'lock';
      case '/':
      case '?':
        return 'shortcuts';
      case 'p':
        return shift ? null : 'print';
      case ',':
        return 'settings';
      case 'c':
        if (shift) return 'copyPassword';
        // Selected text or a text field keeps the ordinary copy.
        return context.hasTextSelection || context.inTextField ? null : 'copyUsername';
      default:
        return null;
    }
  }
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  switch (key) {
    case 'ArrowDown':
      return 'next';
    case 'ArrowUp':
      return 'previous';
    case 'Enter':
      return 'open';
    case 'Escape':
      return 'clearSearch';
    default:
      return null;
  }
}

/** The key caps of a shortcut as the list shows them. */
export function keyCaps(keys: readonly string[], isMac: boolean): string[] {
  return keys.map((k) => (k === 'Mod' ? (isMac ? '\u2318' : 'Ctrl') : k));
}
