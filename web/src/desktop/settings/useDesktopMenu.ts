import { useLayoutEffect } from 'preact/hooks';
import { subscribe } from '../../bridge/events';
import { useLatest } from '../../ui/useLatest';

export const DESKTOP_MENU_EVENT = 'desktop-menu';

export type DesktopMenuId =
  | 'import'
  | 'receive'
  | 'lock'
  | 'print'
  | 'settings'
  | 'copy-username'
  | 'copy-password'
  | 'search'
  | 'shortcuts'
  | 'guides'
  | 'guide-install'
  | 'guide-remove'
  | 'guide-windows'
  | 'limits'
  | 'updates';

export type DesktopMenuHandlers = Partial<Record<DesktopMenuId, () => void>>;

/** The action for a menu id, from the table's own entries only; anything else has none. */
export function menuAction(handlers: DesktopMenuHandlers, payload: unknown): (() => void) | null {
  if (typeof payload !== 'string' || !Object.prototype.hasOwnProperty.call(handlers, payload)) return null;
  const action = handlers[payload as DesktopMenuId];
  return typeof action === 'function' ? action : null;
}

/** Runs the action of each menu item the host reports, from the table of the latest render. */
export function useDesktopMenu(handlers: DesktopMenuHandlers): void {
  const latest = useLatest(handlers);
  // Bound with the screen's commit, so a menu item chosen as it shows is heard.
  useLayoutEffect(() => subscribe<unknown>(DESKTOP_MENU_EVENT, (payload) => menuAction(latest.current, payload)?.()), [latest]);
}
