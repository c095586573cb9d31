import type { RefObject } from 'preact';
import { useDesktopMenu } from '../../settings/useDesktopMenu';
import { claimShortcut, useDesktopShortcuts, type ShortcutHandlers } from '../shortcuts/useDesktopShortcuts';
import type { ShortcutAction } from '../shortcuts/shortcuts';
import { moveSelection } from './browserState';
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
  const { overlayOpen, printRow, viewerRow, shortcutsOpen, setViewerRow, setShortcutsOpen } = overlays;

  const handlers: ShortcutHandlers = {
    search: () => !overlayOpen && searchField.current?.focus(),
    lock,
    copyUsername: () => selected?.section === 'passwords' && copy(selected.data.username),
    copyPassword: () => selected?.section === 'passwords' && copy(selected.data.password),
    shortcuts: () => setShortcutsOpen((o) => !o),
    print: () => overlays.askPrint(selected),
    settings: openSettings,
    next: () => !overlayOpen && setSelectedId(moveSelection(rows, kept, 1)),
    previous: () => !overlayOpen && setSelectedId(moveSelection(rows, kept, -1)),
    open: () => !overlayOpen && overlays.open(selected),
    clearSearch: () => {
      if (printRow !== null) return; // the dialog answers its own Escape
      if (viewerRow !== null) setViewerRow(null);
      else if (shortcutsOpen) setShortcutsOpen(false);
      else if (query !== '') setQuery('');
    },
  };
  useDesktopShortcuts(handlers, !blocked);

  // Lock works even while covered.
  const fromMenu = (action: ShortcutAction) => () => {
    if (action !== 'lock' && blocked) return;
    if (!claimShortcut(action, 'menu')) return;
    if (action === 'shortcuts') setShortcutsOpen(true);
    else handlers[action]?.();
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
