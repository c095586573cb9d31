import { useEffect, useRef, useState } from 'preact/hooks';
import type { DirectSyncSession } from '../../directSync/session';
import { useLatest } from '../../ui/useLatest';
import type { DesktopSyncOutcome } from './phoneSync';
import { sheetSessions, type PhoneSyncView, type SheetSessions } from './phoneSyncSheetState';

export interface PhoneSyncSessionOptions {
  vaultId: string;
  /** True once the vault is locked: the sheet closes and its session stops. */
  locked: boolean;
  onResult: (outcome: DesktopSyncOutcome) => void;
  onClose: () => void;
  start: (vaultId: string) => DirectSyncSession;
}

export interface PhoneSyncSession {
  view: PhoneSyncView;
  close: () => void;
  showCode: () => void;
}

/** The sheet's sync sessions, one at a time, stopped on close, on a lock and on unmount. */
export function usePhoneSyncSession({ vaultId, locked, onResult, onClose, start }: PhoneSyncSessionOptions): PhoneSyncSession {
  const [view, setView] = useState<PhoneSyncView>({ kind: 'intro' });
  const resultRef = useLatest(onResult);
  const closeRef = useLatest(onClose);
  const sessions = useRef<SheetSessions | null>(null);
  if (!sessions.current) {
    sessions.current = sheetSessions({
      vaultId,
      start,
      onView: setView,
      onResult: (outcome) => resultRef.current(outcome),
    });
  }

  const close = () => {
    sessions.current?.cancel();
    closeRef.current();
  };
  const showCode = () => sessions.current?.showCode();

  // Unmounting or leaving the page stops the session.
  useEffect(() => () => sessions.current?.cancel(), []);

  useEffect(() => {
    if (locked) close();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- acts on the lock turning on, not on each render's close
  }, [locked]);

  return { view, close, showCode };
}
