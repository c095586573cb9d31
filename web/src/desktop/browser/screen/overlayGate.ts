import type { ShortcutAction } from '../shortcuts/shortcuts';

/** What the browser shows over its panes, the one drawn highest first. */
export type BrowserLayer = 'none' | 'print' | 'shortcuts' | 'viewer';

export function browserLayer(open: { printOpen: boolean; shortcutsOpen: boolean; viewerOpen: boolean }): BrowserLayer {
  if (open.printOpen) return 'print';
  if (open.shortcutsOpen) return 'shortcuts';
  return open.viewerOpen ? 'viewer' : 'none';
}

// Over an overlay a command may only close that overlay, lock, or open the page's settings sheet, which
// is drawn above the viewer and the shortcut list; nothing acts on the panes or opens a second overlay.
// The print question answers its own keys, and the settings sheet would open unseen beneath it.
const OVER: Record<Exclude<BrowserLayer, 'none'>, ReadonlySet<ShortcutAction>> = {
  viewer: new Set<ShortcutAction>(['lock', 'settings', 'clearSearch']),
  shortcuts: new Set<ShortcutAction>(['lock', 'settings', 'shortcuts', 'clearSearch']),
  print: new Set<ShortcutAction>(['lock']),
};

/** Whether a shortcut or menu command of the browser acts while `layer` lies over the panes. */
export function commandActs(action: ShortcutAction, layer: BrowserLayer): boolean {
  return layer === 'none' || OVER[layer].has(action);
}
