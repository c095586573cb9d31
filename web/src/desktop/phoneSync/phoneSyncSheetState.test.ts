import { describe, expect, it } from 'vitest';
import type { DirectSyncSession, DirectSyncState } from '../../directSync/session';
import { DESKTOP_COPY } from '../texts';
import { doneLines, failureText, scrimCloses, sheetSessions, showsCantReach, type PhoneSyncView } from './phoneSyncSheetState';

function fakeSession(initial: DirectSyncState = { phase: 'starting' }) {
  let listeners: ((s: DirectSyncState) => void)[] = [];
  const s = {
    state: initial,
    cancelled: 0,
    subscribe(l: (s: DirectSyncState) => void) {
      listeners.push(l);
      return () => (listeners = listeners.filter((x) => x !== l));
    },
    cancel() {
      s.cancelled += 1;
    },
    emit(next: DirectSyncState) {
      s.state = next;
      for (const l of listeners.slice()) l(next);
    },
  };
  return s;
}

const done = (applied: number): DirectSyncState => ({
  phase: 'done',
  outcome: { peerName: 'Pixel', applied, conflictCopies: 0, waiting: 0 },
});

function harness() {
  const sessions: ReturnType<typeof fakeSession>[] = [];
  const views: PhoneSyncView[] = [];
  const results: unknown[] = [];
  const control = sheetSessions({
    vaultId: 'v',
    start: () => {
      const s = fakeSession();
      sessions.push(s);
      return s as unknown as DirectSyncSession;
    },
    onView: (v) => views.push(v),
    onResult: (r) => results.push(r),
  });
  return { sessions, views, results, control };
}

describe('sheetSessions', () => {
  it('reports the first "done" of a session once', () => {
    const h = harness();
    h.control.showCode();
    h.sessions[0]!.emit(done(2));
    h.sessions[0]!.emit(done(3));
    expect(h.results).toEqual([{ ok: true, changed: 2, waiting: 0 }]);
  });

  it('"Sync again" cancels the old session, starts a new one and ignores the old one\'s updates', () => {
    const h = harness();
    h.control.showCode();
    h.sessions[0]!.emit({ phase: 'failed', reason: 'closed' });
    h.control.showCode();
    expect(h.sessions[0]!.cancelled).toBe(1);
    h.sessions[0]!.emit(done(9));
    h.sessions[1]!.emit({ phase: 'waiting', code: 'c', expiresAt: 1 });
    expect(h.views.at(-1)).toEqual({ kind: 'session', state: { phase: 'waiting', code: 'c', expiresAt: 1 } });
    expect(h.results).toEqual([]);
    h.sessions[1]!.emit(done(1));
    expect(h.results).toEqual([{ ok: true, changed: 1, waiting: 0 }]);
  });

  it('a failed or cancelled session reports nothing', () => {
    const h = harness();
    h.control.showCode();
    h.sessions[0]!.emit({ phase: 'failed', reason: 'failed' });
    h.control.cancel();
    expect(h.results).toEqual([]);
  });
});

describe('sheet rules', () => {
  const scrim: [string, PhoneSyncView, boolean][] = [
    ['intro', { kind: 'intro' }, true],
    ['waiting', { kind: 'session', state: { phase: 'waiting', code: 'c', expiresAt: 0 } }, false],
    ['syncing', { kind: 'session', state: { phase: 'syncing', files: 0 } }, false],
    ['done', { kind: 'session', state: done(0) }, true],
    ['failed', { kind: 'session', state: { phase: 'failed', reason: 'closed' } }, true],
  ];
  it.each(scrim)('a click beside the dialog in %s closes it: %s', (_n, view, closes) => {
    expect(scrimCloses(view)).toBe(closes);
  });

  it('shows the failure text of the reason, and "failed" for any other', () => {
    expect(failureText('expired')).toBe('This code has expired. Show a new one.');
    expect(failureText('toString')).toBe(DESKTOP_COPY.phoneSync.failures.failed);
    expect(failureText('weird')).toBe(DESKTOP_COPY.phoneSync.failures.failed);
  });

  const lines: [string, Parameters<typeof doneLines>[0], ReturnType<typeof doneLines>][] = [
    [
      'nothing new',
      { peerName: 'Pixel', applied: 0, conflictCopies: 0, waiting: 0 },
      { summary: 'Already up to date with Pixel.', waiting: null, passwordChanged: false },
    ],
    [
      'one change and one waiting',
      { peerName: 'Pixel', applied: 1, conflictCopies: 0, waiting: 1 },
      {
        summary: '1 change from Pixel.',
        waiting: "One item didn't come across this time. Sync again to bring it.",
        passwordChanged: false,
      },
    ],
    [
      'changes and a new password',
      { peerName: 'Pixel', applied: 4, conflictCopies: 0, waiting: 0, passwordChanged: {} },
      { summary: '4 changes from Pixel.', waiting: null, passwordChanged: true },
    ],
  ];
  it.each(lines)('done with %s', (_n, outcome, expected) => {
    expect(doneLines(outcome)).toEqual(expected);
  });

  it("shows the can't-reach note from 20 s after the waiting began", () => {
    expect(showsCantReach(19999, 0)).toBe(false);
    expect(showsCantReach(20000, 0)).toBe(true);
    expect(showsCantReach(50000, null)).toBe(false);
  });
});
