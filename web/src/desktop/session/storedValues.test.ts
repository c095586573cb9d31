import { describe, expect, it } from 'vitest';
import { DEFAULT_AUTO_LOCK_MS, parseAutoLockTimeout } from './autoLock';
import {
  afterWrongPassword,
  boundedLockout,
  getLockoutDuration,
  isLockedOut,
  loadLockout,
  LOCKOUT_STORAGE_KEY,
  lockoutSecondsLeft,
  parseLockout,
  saveLockout,
} from './lockout';

describe('idle-lock period read from storage', () => {
  const cases: [string, string | null, number][] = [
    ['nothing stored', null, DEFAULT_AUTO_LOCK_MS],
    ['an offered option', '900000', 900000],
    ['a period no option has still applies', '90000', 90000],
    ['leading white space and a plus sign', ' \t+60000', 60000],
    ['text after the digits is ignored', '120000ms', 120000],
    ['no leading digits', 'five minutes', DEFAULT_AUTO_LOCK_MS],
    ['empty text', '', DEFAULT_AUTO_LOCK_MS],
    ['negative', '-60000', DEFAULT_AUTO_LOCK_MS],
    ['zero would lock right after every unlock', '0', DEFAULT_AUTO_LOCK_MS],
    ['one second would lock right after every unlock', '1000', DEFAULT_AUTO_LOCK_MS],
    ['beyond what a timer holds would fire at once', '2147483648', DEFAULT_AUTO_LOCK_MS],
    ['the largest a timer holds', '2147483647', 2147483647],
    ['digits beyond a safe integer', '99999999999999999999', DEFAULT_AUTO_LOCK_MS],
    ['a decimal point ends the number', '60000.9', 60000],
  ];
  it.each(cases)('%s', (_name, stored, expected) => {
    expect(parseAutoLockTimeout(stored)).toBe(expected);
  });
});

describe('lockout record read from storage', () => {
  const cases: [string, string | null, { attempts: number; until: number | null }][] = [
    ['nothing stored', null, { attempts: 0, until: null }],
    ['empty text', '', { attempts: 0, until: null }],
    ['not JSON', '{attempts: 3', { attempts: 0, until: null }],
    ['JSON that is not an object', '"3"', { attempts: 0, until: null }],
    ['null', 'null', { attempts: 0, until: null }],
    ['a full record', '{"attempts":4,"until":1700000030000}', { attempts: 4, until: 1700000030000 }],
    ['until null', '{"attempts":2,"until":null}', { attempts: 2, until: null }],
    ['attempts as text', '{"attempts":"7","until":5}', { attempts: 0, until: 5 }],
    ['until as text', '{"attempts":3,"until":"soon"}', { attempts: 3, until: null }],
    ['missing keys', '{}', { attempts: 0, until: null }],
    ['a number too large for a double', '{"attempts":1e999,"until":1e999}', { attempts: 0, until: null }],
  ];
  it.each(cases)('%s', (_name, stored, expected) => {
    expect(parseLockout(stored)).toEqual(expected);
  });

  it('a record with no attempts removes the key; any other is stored in key order', () => {
    saveLockout({ attempts: 3, until: 42 });
    expect(localStorage.getItem(LOCKOUT_STORAGE_KEY)).toBe('{"attempts":3,"until":42}');
    expect(loadLockout()).toEqual({ attempts: 3, until: 42 });
    saveLockout({ attempts: 0, until: 42 });
    expect(localStorage.getItem(LOCKOUT_STORAGE_KEY)).toBeNull();
    saveLockout({ attempts: 1, until: null });
    saveLockout(null);
    expect(localStorage.getItem(LOCKOUT_STORAGE_KEY)).toBeNull();
  });
});

describe('lockout rules', () => {
  it.each([
    [0, 0],
    [1, 0],
    [2, 0],
    [3, 30],
    [4, 30],
    [5, 60],
    [9, 60],
    [10, 300],
    [57, 300],
  ])('%i wrong passwords wait %i s', (attempts, seconds) => {
    expect(getLockoutDuration(attempts)).toBe(seconds);
  });

  const now = 1_700_000_000_000;
  it.each([
    ['first wrong password only warns', { attempts: 0, until: null }, { attempts: 1, until: null }],
    ['second only warns', { attempts: 1, until: null }, { attempts: 2, until: null }],
    ['third waits 30 s', { attempts: 2, until: null }, { attempts: 3, until: now + 30000 }],
    ['fourth waits another 30 s', { attempts: 3, until: now - 1 }, { attempts: 4, until: now + 30000 }],
    ['fifth waits 60 s', { attempts: 4, until: now - 1 }, { attempts: 5, until: now + 60000 }],
    ['tenth waits 300 s', { attempts: 9, until: now - 1 }, { attempts: 10, until: now + 300000 }],
  ])('%s', (_name, before, after) => {
    expect(afterWrongPassword(before, now)).toEqual(after);
  });

  it.each([
    ['a wait within its duration stays', { attempts: 3, until: now + 12000 }, { attempts: 3, until: now + 12000 }],
    ['a clock set back cannot stretch a 30 s wait', { attempts: 3, until: now + 3_600_000 }, { attempts: 3, until: now + 30000 }],
    [
      'a damaged until on 10 attempts is cut to 300 s',
      { attempts: 12, until: now + 9e12 },
      { attempts: 12, until: now + 300000 },
    ],
    ['an until with too few attempts for any wait ends now', { attempts: 2, until: now + 60000 }, { attempts: 2, until: now }],
    ['an until in the past keeps its count', { attempts: 4, until: now - 5000 }, { attempts: 4, until: now - 5000 }],
    ['no until', { attempts: 4, until: null }, { attempts: 4, until: null }],
  ])('%s', (_name, stored, enforced) => {
    expect(boundedLockout(stored, now)).toEqual(enforced);
  });

  it.each([
    ['no wait', null, 0, false],
    ['30 s ahead', now + 30000, 30, true],
    ['a part second rounds up', now + 29001, 30, true],
    ['one millisecond left', now + 1, 1, true],
    ['ends exactly now', now, 0, false],
    ['ended', now - 2000, 0, false],
  ])('%s: %i seconds shown', (_name, until, seconds, locked) => {
    const record = { attempts: 3, until };
    expect(lockoutSecondsLeft(record, now)).toBe(seconds);
    expect(isLockedOut(record, now)).toBe(locked);
  });
});
