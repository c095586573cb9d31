// The receive sheet as a pure state machine: the view, whether the start
// answer of this run came, whether the received copy was asked for, and
// whether it was handed over to the import sheet.

import type { TransferState } from './receiving';

export const CANT_REACH_AFTER_MS = 20000;

export type StartFailure = 'no-network' | 'failed';

export type ReceiveView =
  | { kind: 'intro' }
  | { kind: 'starting' }
  | { kind: 'error'; failure: StartFailure }
  | { kind: 'session'; state: TransferState }
  | { kind: 'import'; key: string };

export interface ReceiveSheetState {
  view: ReceiveView;
  /** The start answer of this run arrived; until then only a fresh code may be shown. */
  answered: boolean;
  /** The received copy was asked for once in this run. */
  opening: boolean;
  /** The passphrase was taken: the copy is the import sheet's now. */
  handedOver: boolean;
}

export type ReceiveAction =
  | { type: 'start' }
  | { type: 'started'; state: TransferState }
  | { type: 'startFailed'; failure: StartFailure }
  | { type: 'event'; state: TransferState }
  | { type: 'openRequested' }
  | { type: 'opened'; key: string }
  | { type: 'openFailed' };

export const initialReceiveState: ReceiveSheetState = {
  view: { kind: 'intro' },
  answered: false,
  opening: false,
  handedOver: false,
};

export function startFailure(error: unknown): StartFailure {
  return error === 'no-network' || (error as { code?: unknown } | null)?.code === 'no-network' ? 'no-network' : 'failed';
}

export function receiveReducer(s: ReceiveSheetState, a: ReceiveAction): ReceiveSheetState {
  switch (a.type) {
    case 'start':
      if (s.view.kind === 'import') return s;
      return { ...s, view: { kind: 'starting' }, answered: false, opening: false };
    case 'started':
      if (s.view.kind !== 'starting' && s.view.kind !== 'session') return s;
      if (s.answered) return s;
      // An event may overtake the answer; the state it showed stands.
      return { ...s, answered: true, view: s.view.kind === 'session' ? s.view : { kind: 'session', state: a.state } };
    case 'startFailed':
      if (s.view.kind !== 'starting') return s;
      return { ...s, view: { kind: 'error', failure: a.failure } };
    case 'event': {
      const { kind } = s.view;
      if (kind === 'intro' || kind === 'import' || kind === 'error') return s;
      // The event carries no session id: before this run's answer, the only
      // state that can be this run's is a fresh code; anything else is the end
      // of a session that the start just replaced.
      if (!s.answered && !(a.state.phase === 'waiting' && a.state.code !== '')) return s;
      return { ...s, view: { kind: 'session', state: a.state } };
    }
    case 'openRequested':
      return { ...s, opening: true };
    case 'opened':
      if (s.handedOver) return s;
      return { ...s, handedOver: true, view: { kind: 'import', key: a.key } };
    case 'openFailed':
      if (s.view.kind === 'import') return s;
      return { ...s, view: { kind: 'session', state: { phase: 'failed', reason: 'failed', canResume: false } } };
  }
}

/** The received copy is asked for once per run, when the state first says it arrived. */
export function shouldOpenReceived(s: ReceiveSheetState): boolean {
  return s.view.kind === 'session' && s.view.state.phase === 'received' && !s.opening && !s.handedOver;
}

function sessionRunning(view: ReceiveView): boolean {
  return view.kind === 'session' && view.state.phase !== 'failed' && view.state.phase !== 'done';
}

/** While a receive or its import runs, the idle lock would end it. */
export function holdsAutoLock(view: ReceiveView): boolean {
  return view.kind === 'starting' || view.kind === 'import' || sessionRunning(view);
}

/** A stray click beside the sheet must not end a running session. */
export function scrimCloses(view: ReceiveView): boolean {
  return view.kind !== 'starting' && !sessionRunning(view);
}

export function percent(state: TransferState): number {
  if (state.phase === 'received') return 100;
  if (state.phase === 'transferring' && state.total > 0) return Math.min(100, Math.floor((state.done / state.total) * 100));
  return 0;
}

export type FailureKey = 'no-network' | 'expired' | 'handshake' | 'version' | 'cancelled' | 'closed' | 'resumable' | 'failed';

const REASONS_WITH_TEXT: readonly string[] = ['expired', 'handshake', 'version', 'cancelled', 'closed', 'failed'];

/** Which failure text a failed state shows; a reason without one shows the general text. */
export function failureKey(reason: string, canResume: boolean): FailureKey {
  if (reason === 'closed' && canResume) return 'resumable';
  return REASONS_WITH_TEXT.includes(reason) ? (reason as FailureKey) : 'failed';
}

/** The number with a space after its third digit, and read out digit by digit. */
export function spacedNumber(number: string): { shown: string; spoken: string } {
  return { shown: `${number.slice(0, 3)} ${number.slice(3)}`, spoken: number.split('').join(' ') };
}

/** The text cut around the first occurrence of a unit that must stay on one line; absent, all of it before. */
export function splitAround(text: string, unit: string): [before: string, unit: string, after: string] {
  const at = unit === '' ? -1 : text.indexOf(unit);
  if (at < 0) return [text, '', ''];
  return [text.slice(0, at), unit, text.slice(at + unit.length)];
}
