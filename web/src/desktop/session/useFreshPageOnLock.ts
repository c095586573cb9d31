// Every lock of the unlocked vault reloads the page, so nothing the page held
// in memory survives it.

import { useEffect, useRef } from 'preact/hooks';
import { freshPageAfterLock } from './lockCause';

export interface SessionPair {
  vaultId: string | null;
  isLocked: boolean;
}

/** True exactly when the same vault went from unlocked to locked. */
export function needsFreshPage(before: SessionPair, now: SessionPair): boolean {
  return now.isLocked && !before.isLocked && now.vaultId !== null && now.vaultId === before.vaultId;
}

export function useFreshPageOnLock(vaultId: string | null, isLocked: boolean): void {
  const before = useRef<SessionPair>({ vaultId, isLocked });
  useEffect(() => {
    const now = { vaultId, isLocked };
    if (needsFreshPage(before.current, now)) freshPageAfterLock();
    before.current = now;
  }, [vaultId, isLocked]);
}
