// From the moment the page asks to be replaced after a lock until the new page shows, the old page
// takes no input: what it would take could no longer reach the host.

import { watched } from '../../lib/watched';
import { useFollowed } from '../../ui/useFollowed';

const leaving = watched(false);

export const isPageLeaving = (): boolean => leaving.get();

export function setPageLeaving(value: boolean): void {
  if (leaving.get() !== value) leaving.set(value);
}

const subscribeLeaving = (listener: (value: boolean) => void): (() => void) => leaving.subscribe(listener);

export function usePageLeaving(): boolean {
  return useFollowed(isPageLeaving, subscribeLeaving);
}
