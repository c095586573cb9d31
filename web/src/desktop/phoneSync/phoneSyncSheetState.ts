// The phone sync sheet's rules, apart from its layout: which session is
// current, the one report per session, what each phase shows.

import type { DirectSyncSession, DirectSyncState, SyncOutcome } from '../../directSync/session';
import { DESKTOP_COPY } from '../texts';
import { asDesktopOutcome, type DesktopSyncOutcome } from './phoneSync';

export const CANT_REACH_AFTER_MS = 20000;

const T = DESKTOP_COPY.phoneSync;

export type PhoneSyncView = { kind: 'intro' } | { kind: 'session'; state: DirectSyncState };

export function isRunning(view: PhoneSyncView): boolean {
  return view.kind === 'session' && view.state.phase !== 'done' && view.state.phase !== 'failed';
}

/** A click beside the dialog closes it unless a session is running. */
export function scrimCloses(view: PhoneSyncView): boolean {
  return !isRunning(view);
}

export function failureText(reason: string): string {
  const table = T.failures as Record<string, string>;
  return Object.prototype.hasOwnProperty.call(table, reason) ? table[reason]! : T.failures.failed;
}

export function doneLines(outcome: SyncOutcome): { summary: string; waiting: string | null; passwordChanged: boolean } {
  return {
    summary: outcome.applied > 0 ? T.doneChanges(outcome.applied, outcome.peerName) : T.doneNothing(outcome.peerName),
    waiting: outcome.waiting > 0 ? T.doneWaiting(outcome.waiting) : null,
    passwordChanged: outcome.passwordChanged !== undefined && outcome.passwordChanged !== null,
  };
}

export function showsCantReach(nowMs: number, waitingSinceMs: number | null): boolean {
  return waitingSinceMs !== null && nowMs - waitingSinceMs >= CANT_REACH_AFTER_MS;
}

export interface SheetSessions {
  /** Cancels the current session, if any, and starts a new one. */
  showCode(): void;
  /** Cancels the current session (the phone is told when the channel is up). */
  cancel(): void;
}

/**
 * Runs the sheet's sessions one at a time. Only the current session's updates
 * reach the view, and its first "done" is reported once.
 */
export function sheetSessions(options: {
  vaultId: string;
  start: (vaultId: string) => DirectSyncSession;
  onView: (view: PhoneSyncView) => void;
  onResult: (outcome: DesktopSyncOutcome) => void;
}): SheetSessions {
  let current: DirectSyncSession | null = null;
  let stop: (() => void) | null = null;
  let reported = false;

  const show = (session: DirectSyncSession, state: DirectSyncState) => {
    if (session !== current) return;
    options.onView({ kind: 'session', state });
    if (state.phase === 'done' && !reported) {
      reported = true;
      options.onResult(asDesktopOutcome(state.outcome));
    }
  };

  const cancel = () => {
    const s = current;
    current = null;
    stop?.();
    stop = null;
    void s?.cancel();
  };

  return {
    showCode() {
      cancel();
      reported = false;
      const session = options.start(options.vaultId);
      current = session;
      stop = session.subscribe((state) => show(session, state));
      show(session, session.state);
    },
    cancel,
  };
}
