import type { RefObject } from 'preact';
import { useDesktopMenu } from '../../settings/useDesktopMenu';
import { claimShortcut, useDesktopShortcuts, type ShortcutHandlers } from '../shortcuts/useDesktopShortcuts';
import type { ShortcutAction } from '../shortcuts/shortcuts';
import { moveSelection } from './browserState';
import { browserLayer, commandActs } from './overlayGate';
import type { BrowserView } from './useBrowserView';
import type { Overlays } from './useOverlays';

export interface BrowserCommands {
  view: BrowserView;
  overlays: Overlays;
  /** Covered by another screen or a sheet: only Lock from the menu still answers. */
  blocked: boolean;
  copy: (value: unknown) => void;
  lock: () => void;
  openSettings: () => void;
  searchField: RefObject<HTMLInputElement>;
}

/** The browser's answers to its keyboard shortcuts and to the application menu. */
export function useBrowserCommands({ view, overlays, blocked, copy, lock, openSettings, searchField }: BrowserCommands): void {
  const { rows, kept, selected, query, setQuery, setSelectedId } = view;
  const { printRow, viewerRow, shortcutsOpen, setViewerRow, setShortcutsOpen } = overlays;

  const layer = browserLayer({ printOpen: printRow !== null, shortcutsOpen, viewerOpen: viewerRow !== null });
  const actions: Record<ShortcutAction, () => unknown> = {
    search: () => searchField.current?.focus(),
    lock,
    copyUsername: () => selected?.section === 'passwords' && copy(selected.data.username),
    copyPassword: () => selected?.section === 'passwords' && copy(selected.data.password),
    shortcuts: () => setShortcutsOpen((o) => !o),
    print: () => overlays.askPrint(selected),
    settings: openSettings,
    next: () => setSelectedId(moveSelection(rows, kept, 1)),
    previous: () => setSelectedId(moveSelection(rows, kept, -1)),
    open: () => overlays.open(selected),
    clearSearch: () => {
      if (viewerRow !== null) setViewerRow(null);
      else if (shortcutsOpen) setShortcutsOpen(false);
      else if (query !== '') setQuery('');
    },
  };
  const handlers: ShortcutHandlers = {};
  for (const action of Object.keys(actions) as ShortcutAction[]) {
    handlers[action] = () => void (commandActs(action, layer) && actions[action]());
  }
  useDesktopShortcuts(handlers, !blocked);

  // Lock works even while covered.
  const fromMenu = (action: ShortcutAction) => () => {
    if (action !== 'lock' && blocked) return;
    if (!claimShortcut(action, 'menu')) return;
    if (action === 'shortcuts') {
      if (commandActs(action, layer)) setShortcutsOpen(true);
    } else handlers[action]?.();
  };
  useDesktopMenu({
    lock: fromMenu('lock'),
    print: fromMenu('print'),
    'copy-username': fromMenu('copyUsername'),
    'copy-password': fromMenu('copyPassword'),
    search: fromMenu('search'),
    shortcuts: fromMenu('shortcuts'),
  });
}
