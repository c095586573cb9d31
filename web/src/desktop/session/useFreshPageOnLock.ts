// Every lock of the unlocked vault reloads the page, so nothing the page held
// in memory survives it: also when an import shows another vault, which stays
// the current one across the reload.

import { useEffect, useRef } from 'preact/hooks';
import { freshPageAfterLock } from './freshPageSequence';

export interface SessionPair {
  vaultId: string | null;
  isLocked: boolean;
}

/** True exactly when an unlocked vault went locked, whichever vault is current now. */
export function needsFreshPage(before: SessionPair, now: SessionPair): boolean {
  return now.isLocked && !before.isLocked && now.vaultId !== null && before.vaultId !== null;
}

/** The vault the fresh page must keep current: one other than the newest, shown by an import. */
export function vaultKeptAcross(before: SessionPair, now: SessionPair): string | null {
  return now.vaultId !== before.vaultId ? now.vaultId : null;
}

export function useFreshPageOnLock(vaultId: string | null, isLocked: boolean): void {
  const before = useRef<SessionPair>({ vaultId, isLocked });
  useEffect(() => {
    const now = { vaultId, isLocked };
    if (needsFreshPage(before.current, now)) freshPageAfterLock(vaultKeptAcross(before.current, now));
    before.current = now;
  }, [vaultId, isLocked]);
}
