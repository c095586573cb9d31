import { describe, expect, it } from 'vitest';
import {
  failureKey,
  holdsAutoLock,
  initialReceiveState,
  percent,
  receiveReducer,
  scrimCloses,
  shouldOpenReceived,
  spacedNumber,
  splitAround,
  startFailure,
  type ReceiveAction,
  type ReceiveSheetState,
  type ReceiveView,
} from './receiveSheetState';
import { asTransferState, type TransferState } from './receiving';

const waiting = (code = 'corvinhall-transfer:1:NEW'): TransferState => ({ phase: 'waiting', code, expiresAt: 1_900_000_000_000 });
const confirm: TransferState = { phase: 'confirm', number: '042917', confirmedHere: false };
const oldFailed: TransferState = { phase: 'failed', reason: 'cancelled', canResume: false };
const received: TransferState = { phase: 'received' };

const run = (actions: ReceiveAction[], from: ReceiveSheetState = initialReceiveState) => actions.reduce(receiveReducer, from);
const viewAfter = (actions: ReceiveAction[]) => run(actions).view;

describe('receiveReducer: events and the start answer', () => {
  it.each<[string, ReceiveAction[], ReceiveView]>([
    ['the intro ignores events', [{ type: 'event', state: confirm }], { kind: 'intro' }],
    [
      'the answer shows the new code',
      [{ type: 'start' }, { type: 'started', state: waiting() }],
      { kind: 'session', state: waiting() },
    ],
    [
      'a waiting event that overtakes the answer stands',
      [{ type: 'start' }, { type: 'event', state: waiting('A') }, { type: 'started', state: waiting('B') }],
      { kind: 'session', state: waiting('A') },
    ],
    [
      'the end of the replaced session, reported before the answer, is ignored',
      [{ type: 'start' }, { type: 'event', state: oldFailed }, { type: 'started', state: waiting() }],
      { kind: 'session', state: waiting() },
    ],
    [
      'a late progress event of an earlier session before the answer is ignored',
      [
        { type: 'start' },
        { type: 'event', state: { phase: 'transferring', done: 5, total: 9, resumed: false, restarted: false } },
      ],
      { kind: 'starting' },
    ],
    [
      'after the answer every event is shown',
      [{ type: 'start' }, { type: 'started', state: waiting() }, { type: 'event', state: confirm }],
      { kind: 'session', state: confirm },
    ],
    [
      'a failed start shows the network text',
      [{ type: 'start' }, { type: 'startFailed', failure: 'no-network' }],
      { kind: 'error', failure: 'no-network' },
    ],
    [
      'an event after a failed start does not hide the error',
      [{ type: 'start' }, { type: 'startFailed', failure: 'failed' }, { type: 'event', state: oldFailed }],
      { kind: 'error', failure: 'failed' },
    ],
    [
      'a new code after a failure waits for its own answer again',
      [
        { type: 'start' },
        { type: 'started', state: waiting('A') },
        { type: 'event', state: { phase: 'failed', reason: 'expired', canResume: false } },
        { type: 'start' },
        { type: 'event', state: { phase: 'failed', reason: 'expired', canResume: false } },
      ],
      { kind: 'starting' },
    ],
    [
      'once handed over, the import sheet owns the view',
      [
        { type: 'start' },
        { type: 'started', state: waiting() },
        { type: 'event', state: received },
        { type: 'openRequested' },
        { type: 'opened', key: 'k'.repeat(20) },
        { type: 'event', state: { phase: 'done' } },
        { type: 'start' },
      ],
      { kind: 'import', key: 'k'.repeat(20) },
    ],
    [
      'a copy that cannot be opened shows the general failure',
      [{ type: 'start' }, { type: 'started', state: received }, { type: 'openRequested' }, { type: 'openFailed' }],
      { kind: 'session', state: { phase: 'failed', reason: 'failed', canResume: false } },
    ],
  ])('%s', (_name, actions, view) => {
    expect(viewAfter(actions)).toEqual(view);
  });

  it('asks for the received copy once per run, even when "received" is reported again', () => {
    let s = run([{ type: 'start' }, { type: 'started', state: waiting() }, { type: 'event', state: received }]);
    expect(shouldOpenReceived(s)).toBe(true);
    s = run([{ type: 'openRequested' }, { type: 'event', state: received }], s);
    expect(shouldOpenReceived(s)).toBe(false);
    // A new run clears the flag.
    s = run([{ type: 'start' }, { type: 'started', state: received }], s);
    expect(shouldOpenReceived(s)).toBe(true);
  });
});

describe('what the view allows', () => {
  const session = (state: TransferState): ReceiveView => ({ kind: 'session', state });
  it.each<[string, ReceiveView, boolean, boolean]>([
    // [view, holds the idle lock, a click on the scrim closes]
    ['intro', { kind: 'intro' }, false, true],
    ['starting', { kind: 'starting' }, true, false],
    ['error', { kind: 'error', failure: 'failed' }, false, true],
    ['waiting', session(waiting()), true, false],
    ['confirm', session(confirm), true, false],
    ['received', session(received), true, false],
    ['failed', session(oldFailed), false, true],
    ['done', session({ phase: 'done' }), false, true],
    ['import', { kind: 'import', key: 'x' }, true, true],
  ])('%s', (_name, view, holds, closes) => {
    expect(holdsAutoLock(view)).toBe(holds);
    expect(scrimCloses(view)).toBe(closes);
  });
});

describe('percent', () => {
  it.each<[TransferState, number]>([
    [{ phase: 'transferring', done: 1, total: 3, resumed: false, restarted: false }, 33],
    [{ phase: 'transferring', done: 2, total: 3, resumed: true, restarted: false }, 66],
    [{ phase: 'transferring', done: 3, total: 3, resumed: false, restarted: false }, 100],
    [{ phase: 'transferring', done: 0, total: 0, resumed: false, restarted: false }, 0],
    [{ phase: 'received' }, 100],
    [{ phase: 'preparing' }, 0],
  ])('%j gives %i', (state, value) => {
    expect(percent(state)).toBe(value);
  });
});

describe('failureKey', () => {
  it.each([
    ['closed', true, 'resumable'],
    ['closed', false, 'closed'],
    ['protocol', false, 'failed'],
    ['expired', false, 'expired'],
    ['handshake', false, 'handshake'],
    ['version', false, 'version'],
    ['cancelled', false, 'cancelled'],
    ['failed', false, 'failed'],
    ['something-new', true, 'failed'],
  ])('%s with canResume %s shows %s', (reason, canResume, key) => {
    expect(failureKey(reason, canResume)).toBe(key);
  });
});

describe('start failures and numbers', () => {
  it.each<[unknown, string]>([
    ['no-network', 'no-network'],
    [{ code: 'no-network', message: 'x' }, 'no-network'],
    ['failed', 'failed'],
    [new Error('boom'), 'failed'],
    [null, 'failed'],
  ])('%j is %s', (error, failure) => {
    expect(startFailure(error)).toBe(failure);
  });

  it('splits the number after its third digit and reads it digit by digit', () => {
    expect(spacedNumber('042917')).toEqual({ shown: '042 917', spoken: '0 4 2 9 1 7' });
  });
});

describe('splitAround', () => {
  it.each<[string, string, string, [string, string, string]]>([
    ['the number inside a question', 'Do both show 101 686?', '101 686', ['Do both show ', '101 686', '?']],
    ['the number at the start', '101 686 shows', '101 686', ['', '101 686', ' shows']],
    ['only the first occurrence', '1 1 1', '1 1', ['', '1 1', ' 1']],
    ['no number in the text', 'Do both match?', '101 686', ['Do both match?', '', '']],
    ['an empty unit', 'text', '', ['text', '', '']],
  ])('%s', (_name, text, unit, expected) => {
    expect(splitAround(text, unit)).toEqual(expected);
  });
});

describe('asTransferState', () => {
  it.each<[unknown, TransferState | null]>([
    [
      { phase: 'waiting', code: 'c', expiresAt: 5 },
      { phase: 'waiting', code: 'c', expiresAt: 5 },
    ],
    [{ phase: 'waiting', code: '', expiresAt: 5 }, null],
    [{ phase: 'waiting', code: 'c' }, null],
    [
      { phase: 'confirm', number: '042917', confirmedHere: true },
      { phase: 'confirm', number: '042917', confirmedHere: true },
    ],
    [{ phase: 'confirm', number: '42917', confirmedHere: true }, null],
    [
      { phase: 'transferring', done: 1, total: 3, resumed: false, restarted: true },
      { phase: 'transferring', done: 1, total: 3, resumed: false, restarted: true },
    ],
    [{ phase: 'transferring', done: '1', total: 3, resumed: false, restarted: true }, null],
    [
      { phase: 'failed', reason: 'closed', canResume: true },
      { phase: 'failed', reason: 'closed', canResume: true },
    ],
    [{ phase: 'failed', reason: 'closed' }, null],
    [{ phase: 'received', extra: 1 }, { phase: 'received' }],
    [{ phase: 'paused' }, null],
    ['waiting', null],
    [null, null],
  ])('%j', (payload, state) => {
    expect(asTransferState(payload)).toEqual(state);
  });
});
