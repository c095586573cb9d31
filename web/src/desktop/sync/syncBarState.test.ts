import { beforeEach, describe, expect, it } from 'vitest';
import type { Envelope } from '../../sync/envelope';
import { DESKTOP_COPY } from '../texts';
import {
  agoText,
  applyResult,
  offersChooseAgain,
  problemText,
  readLastSync,
  updatedText,
  writeLastSync,
  type BarState,
} from './syncBarState';

const MIN = 60_000;
const T = 1_765_000_000_000;

describe('agoText', () => {
  it.each([
    [59_000, 'just now'],
    [MIN, '1 minute ago'],
    [59 * MIN, '59 minutes ago'],
    [61 * MIN, '1 hour ago'],
    [23 * 60 * MIN, '23 hours ago'],
    [47 * 60 * MIN, 'yesterday'],
    [49 * 60 * MIN, '2 days ago'],
  ])('%i ms ago reads %s', (age, text) => {
    expect(agoText(T - age, T)).toBe(text);
  });
});

describe('updatedText', () => {
  it.each([
    [{ at: T, changed: 0, waiting: 0 }, 'Updated just now, nothing changed.'],
    [
      { at: T, changed: 1, waiting: 2 },
      'Updated just now, 1 item changed. 2 items are still downloading and will come with the next Sync.',
    ],
  ])('%j', (record, text) => {
    expect(updatedText(record, T)).toBe(text);
  });
});

describe('last-sync record', () => {
  beforeEach(() => localStorage.clear());

  it('round-trips under the vault key', () => {
    writeLastSync('v1', { at: T, changed: 3, waiting: 1 });
    expect(localStorage.getItem('qz-desktop-sync:v1')).toBe(`{"at":${T},"changed":3,"waiting":1}`);
    expect(readLastSync('v1')).toEqual({ at: T, changed: 3, waiting: 1 });
    expect(readLastSync('v2')).toBeNull();
  });

  it.each(['not json', 'null', '{"at":"x","changed":1,"waiting":0}', '{"at":1,"changed":-1,"waiting":0}', '[]'])(
    'an unusable value %j counts as none',
    (text) => {
      localStorage.setItem('qz-desktop-sync:v1', text);
      expect(readLastSync('v1')).toBeNull();
    },
  );
});

describe('applyResult', () => {
  const base: BarState = { linked: true, busy: true, record: null, problem: 'old problem', pending: null, now: 0 };
  const envelope = { counter: 2 } as Envelope;

  it.each<[string, Parameters<typeof applyResult>[1], Partial<BarState>, boolean]>([
    [
      'success with changes',
      { ok: true, changed: 3, waiting: 0 },
      { record: { at: T, changed: 3, waiting: 0 }, problem: null, now: T },
      true,
    ],
    [
      'success without changes',
      { ok: true, changed: 0, waiting: 2 },
      { record: { at: T, changed: 0, waiting: 2 }, problem: null },
      false,
    ],
    [
      'password changed',
      { ok: false, problem: 'password_changed', changed: 0, waiting: 0, passwordChanged: envelope },
      { pending: envelope, problem: 'old problem' },
      false,
    ],
    [
      'not set up',
      { ok: false, problem: 'not_set_up', changed: 0, waiting: 0 },
      { linked: false, problem: 'old problem' },
      false,
    ],
    ['locked', { ok: false, problem: 'locked', changed: 0, waiting: 0 }, { problem: 'old problem' }, false],
    [
      'folder missing',
      { ok: false, problem: 'folder_missing', changed: 0, waiting: 0 },
      { problem: DESKTOP_COPY.sync.problems.folder_missing },
      false,
    ],
    [
      'unknown code',
      { ok: false, problem: 'version', changed: 0, waiting: 0 },
      { problem: DESKTOP_COPY.sync.problems.failed },
      false,
    ],
  ])('%s', (_name, result, expected, reload) => {
    const effect = applyResult(base, result, T);
    expect(effect.state).toMatchObject(expected);
    expect(effect.reload).toBe(reload);
  });

  it('offers to choose the folder again only for a missing or unreachable folder', () => {
    expect(offersChooseAgain(problemText('folder_missing'))).toBe(true);
    expect(offersChooseAgain(problemText('no_access'))).toBe(true);
    expect(offersChooseAgain(problemText('tampered'))).toBe(false);
    expect(offersChooseAgain(null)).toBe(false);
  });
});
