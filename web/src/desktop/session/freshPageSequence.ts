// The page's one way to a fresh page, taken by every lock of the unlocked vault and by the error
// screen's Try Again: nothing the page holds in memory survives it. In order:
//
//   1. the page takes no input from now on (what it took could no longer reach the host);
//   2. the vault the fresh page keeps current, if any, is kept in web storage;
//   3. every step registered with atFreshPage starts, all at once: a running phone sync tells the phone,
//      an import's result on show is kept. Once the host's call has begun the bridge takes no new call and
//      the host closes the phone's link without waiting, so the call waits until each step has settled,
//      whatever it answered (each bounds its own wait);
//   4. lock_fresh_page, with the lock's cause;
//   5. when the host gives no fresh page, this page stays: nothing stays kept, each registered step's
//      stay runs, the page takes input again, and the window is told to show it.

import { lockFreshPage } from '../../bridge/hostCommands';
import { tellStillShown } from '../../bridge/shownNotice';
import { keepImportForFreshPage, keepVaultForFreshPage } from './keptVault';
import { getLockCause, type LockCause } from './lockCause';
import { setPageLeaving } from './pageLeaving';

export interface FreshPageStep {
  /** Runs as the page leaves, given the vault the fresh page keeps; the host's call waits until it settles. */
  leave(keptVaultId: string | null): Promise<void> | void;
  /** Runs when the host gave no fresh page after all. */
  stay?(): void;
}

const steps = new Set<FreshPageStep>();

/** Registers a step for every fresh page from now on; answers its removal. */
export function atFreshPage(step: FreshPageStep): () => void {
  const registered = { ...step };
  steps.add(registered);
  return () => {
    steps.delete(registered);
  };
}

function stay(all: readonly FreshPageStep[]): void {
  keepVaultForFreshPage(null);
  keepImportForFreshPage(null);
  for (const step of all) {
    try {
      step.stay?.();
    } catch {
      // One step must not keep the page from taking input again.
    }
  }
  setPageLeaving(false);
  // The window may have covered the page for the session's lock: it shows it again.
  tellStillShown();
}

/** Takes the page to a fresh one; answers false when the host gave none and this page stays. */
export function leaveForFreshPage(cause: LockCause | null, keptVaultId: string | null): Promise<boolean> {
  setPageLeaving(true);
  keepVaultForFreshPage(keptVaultId);
  keepImportForFreshPage(null);
  const all = [...steps];
  const waits: Promise<void>[] = [];
  for (const step of all) {
    try {
      const wait = step.leave(keptVaultId);
      if (wait) waits.push(wait);
    } catch {
      // A step that failed has nothing left to wait for.
    }
  }
  const ask = () =>
    lockFreshPage(cause).then(
      () => true,
      () => {
        stay(all);
        return false;
      },
    );
  // With nothing to wait for, the host's call goes at once.
  return waits.length === 0 ? ask() : Promise.allSettled(waits).then(ask);
}

/** The fresh page after a lock: the current cause goes with it, and the vault given stays the current one. */
export function freshPageAfterLock(keptVaultId: string | null = null): void {
  void leaveForFreshPage(getLockCause(), keptVaultId);
}
