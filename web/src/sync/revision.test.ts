import { describe, expect, it } from 'vitest';
import { isRev, isTooFarAhead, makeRev, MAX_CLOCK_DRIFT_MS, parseRev, receive, revDevice, reviveRev, tick } from './revision';
import { isSyncItemId, parseSyncKey } from './kinds';

const D = '0123456789abcdef0123456789abcdef';
const NOW = 1_765_000_000_000;
const HOUR = 3_600_000;

describe('tick', () => {
  it.each([
    ['no clock starts at now', null, makeRev(NOW, 0, D)],
    ['clock at now adds to the counter', makeRev(NOW, 4, 'x'), makeRev(NOW, 5, D)],
    ['clock an hour ahead keeps its wall time', makeRev(NOW + HOUR, 4, 'x'), makeRev(NOW + HOUR, 5, D)],
    ['clock two days ahead restarts at now', makeRev(NOW + 48 * HOUR, 4, 'x'), makeRev(NOW, 0, D)],
    ['clock behind moves to now', makeRev(NOW - 1, 9, 'x'), makeRev(NOW, 0, D)],
  ])('%s', (_name, clock, expected) => {
    expect(tick(clock, NOW, D)).toBe(expected);
  });

  it('pads to 13 and 10 digits', () => {
    expect(tick(null, 5, D)).toBe(`0000000000005-0000000000-${D}`);
  });

  it('fails on a malformed clock', () => {
    expect(() => tick('nonsense', NOW, D)).toThrow('not a revision');
  });
});

describe('receive', () => {
  it.each([
    ['remote ahead, older local', makeRev(NOW - 10, 3, 'a'), makeRev(NOW + 5000, 7, 'b'), makeRev(NOW + 5000, 8, D)],
    [
      'same wall time ahead of now takes the larger counter',
      makeRev(NOW + 10, 3, 'a'),
      makeRev(NOW + 10, 9, 'b'),
      makeRev(NOW + 10, 10, D),
    ],
    ['both older than now', makeRev(NOW - 10, 3, 'a'), makeRev(NOW - 5, 9, 'b'), makeRev(NOW, 0, D)],
    ['local ahead of remote', makeRev(NOW + 100, 3, 'a'), makeRev(NOW + 5, 9, 'b'), makeRev(NOW + 100, 4, D)],
    ['no local clock', null, makeRev(NOW + 7, 2, 'b'), makeRev(NOW + 7, 3, D)],
    [
      'local more than a day ahead is ignored',
      makeRev(NOW + 2 * MAX_CLOCK_DRIFT_MS, 3, 'a'),
      makeRev(NOW - 5, 9, 'b'),
      makeRev(NOW, 0, D),
    ],
  ])('%s', (_name, clock, remote, expected) => {
    expect(receive(clock, remote, NOW, D)).toBe(expected);
  });

  it('refuses a remote revision 25 hours ahead', () => {
    expect(() => receive(null, makeRev(NOW + 25 * HOUR, 0, 'b'), NOW, D)).toThrow('remote clock is too far ahead');
  });
});

describe('ordering is plain text order', () => {
  it.each([
    ['later wall time', makeRev(NOW, 0, 'z'), makeRev(NOW + 1, 0, 'a')],
    ['counter 2 on a beats counter 1 on z', makeRev(NOW, 1, 'z'), makeRev(NOW, 2, 'a')],
    ['capital before small', makeRev(NOW, 1, 'A1'), makeRev(NOW, 1, 'a1')],
    ['digits before capitals', makeRev(NOW, 1, '9'), makeRev(NOW, 1, 'A')],
    ['an id is older than itself with a hash', makeRev(NOW, 1, D), makeRev(NOW, 1, `${D}_00000000`)],
  ])('%s', (_name, older, newer) => {
    expect(older < newer).toBe(true);
  });
});

describe('revision texts', () => {
  it.each([
    [makeRev(NOW, 0, D), true],
    [makeRev(NOW, 0, 'a'.repeat(64)), true],
    [makeRev(NOW, 0, 'a'.repeat(65)), false],
    [makeRev(NOW, 0, 'a-b'), false],
    [makeRev(NOW, 0, ''), false],
    [`${NOW}-0000000001-${D}\n`, false],
    [`${NOW}-000000001-${D}`, false],
    [42, false],
  ])('isRev(%j) is %s', (value, expected) => {
    expect(isRev(value)).toBe(expected);
  });

  it('revDevice is the part before the first "_"', () => {
    expect(revDevice(makeRev(NOW, 0, `${D}_1234abcd`))).toBe(D);
    expect(revDevice(makeRev(NOW, 0, D))).toBe(D);
  });

  it('isTooFarAhead only beyond a day', () => {
    expect(isTooFarAhead(makeRev(NOW + MAX_CLOCK_DRIFT_MS, 0, D), NOW)).toBe(false);
    expect(isTooFarAhead(makeRev(NOW + MAX_CLOCK_DRIFT_MS + 1, 0, D), NOW)).toBe(true);
  });
});

describe('reviveRev', () => {
  it('is just above the newer revision and the same on every device', () => {
    const del = makeRev(NOW, 5, 'b'.repeat(32));
    const edit = makeRev(NOW - 10, 9, D);
    const r = reviveRev(del, edit);
    expect(r).toBe(reviveRev(del, edit));
    expect(r > del).toBe(true);
    const p = parseRev(r);
    expect(p.wallMs).toBe(NOW);
    expect(p.counter).toBe(6);
    expect(p.deviceId).toMatch(new RegExp(`^${D}_[0-9a-f]{8}$`));
    expect(revDevice(r)).toBe(D);
    expect(reviveRev(del, makeRev(NOW - 10, 8, D))).not.toBe(r);
  });
});

describe('sync keys', () => {
  it.each([
    ['credentials/00000000-0000-4000-8000-000000000001', { kind: 'credentials', itemId: '00000000-0000-4000-8000-000000000001' }],
    ['emergency_cards/singleton', { kind: 'emergency_cards', itemId: 'singleton' }],
    ['notes/a/b', { kind: 'notes', itemId: 'a/b' }],
    ['/x', null],
    ['notes/', null],
    ['vaults/x', null],
    ['notes', null],
  ])('parseSyncKey(%j)', (key, expected) => {
    expect(parseSyncKey(key)).toEqual(expected);
  });

  it.each([
    ['credentials', 'singleton', false],
    ['emergency_cards', 'singleton', true],
    ['emergency_cards', 'ABCDEF00-0000-4000-8000-000000000001', true],
    ['notes', 'not-a-uuid', false],
    ['notes', 7, false],
  ] as const)('isSyncItemId(%s, %j) is %s', (kind, id, expected) => {
    expect(isSyncItemId(kind, id)).toBe(expected);
  });
});
