import { describe, expect, it } from 'vitest';
import {
  conflictCopyId,
  copyKeyFor,
  effectiveBase,
  oneWay,
  planMerge,
  type PlanEntry,
  type PlannerEntry,
  type PlanReason,
} from './planner';
import { makeRev, reviveRev } from './revision';

const K = 'notes/00000000-0000-4000-8000-000000000001';
const r = (n: number, dev = 'a') => makeRev(1_765_000_000_000 + n, 0, dev);
const live = (rev: string, hash = 'h'): PlannerEntry => ({ id: K, rev, deleted: false, contentHash: hash });
const gone = (rev: string): PlannerEntry => ({ id: K, rev, deleted: true, contentHash: '' });

function plan1(L: PlannerEntry | null, R: PlannerEntry | null, B: string | null): PlanEntry | null {
  const plan = planMerge(
    new Map(L ? [[K, L]] : []),
    new Map(R ? [[K, R]] : []),
    new Map(B ? [[K, B]] : []),
    (key, rev) => `copy(${key},${rev})`,
  );
  expect(plan.length).toBeLessThanOrEqual(1);
  return plan[0] ?? null;
}

describe('planMerge decision table', () => {
  it.each<[string, PlannerEntry | null, PlannerEntry | null, string | null, PlanEntry | null]>([
    ['equal revisions', live(r(5)), live(r(5)), null, null],
    ['only local', live(r(5)), null, null, { type: 'push', id: K, reason: 'only local' }],
    ['only remote', null, live(r(5)), null, { type: 'pull', id: K, reason: 'only remote' }],
    ['neither changed since base', live(r(3)), live(r(2)), r(4), null],
    ['remote changed', live(r(3)), live(r(5)), r(3), { type: 'pull', id: K, reason: 'remote changed' }],
    ['local changed', live(r(5)), live(r(3)), r(3), { type: 'push', id: K, reason: 'local changed' }],
    ['both deleted, local newer', gone(r(6)), gone(r(5)), r(1), { type: 'push', id: K, reason: 'both deleted' }],
    ['both deleted, remote newer', gone(r(5)), gone(r(6)), r(1), { type: 'pull', id: K, reason: 'both deleted' }],
    ['local edit newer than remote delete', live(r(7)), gone(r(6)), r(1), { type: 'push', id: K, reason: 'edit beats delete' }],
    ['remote edit newer than local delete', gone(r(6)), live(r(7)), r(1), { type: 'pull', id: K, reason: 'edit beats delete' }],
    [
      'remote edit older than local delete is revived',
      gone(r(7)),
      live(r(6)),
      r(1),
      { type: 'revive', id: K, from: 'remote', rev: reviveRev(r(7), r(6)) },
    ],
    [
      'local edit older than remote delete is revived',
      live(r(6)),
      gone(r(7)),
      null,
      { type: 'revive', id: K, from: 'local', rev: reviveRev(r(7), r(6)) },
    ],
    ['same content, remote newer', live(r(5), 'x'), live(r(6), 'x'), null, { type: 'pull', id: K, reason: 'same content' }],
    ['same content, local newer', live(r(6), 'x'), live(r(5), 'x'), null, { type: 'push', id: K, reason: 'same content' }],
    [
      'different content, remote newer',
      live(r(5), 'x'),
      live(r(6), 'y'),
      r(1),
      { type: 'conflict', id: K, winner: 'remote', copyId: `copy(${K},${r(5)})`, copyFrom: 'local' },
    ],
    [
      'different content, local newer',
      live(r(6), 'x'),
      live(r(5), 'y'),
      null,
      { type: 'conflict', id: K, winner: 'local', copyId: `copy(${K},${r(5)})`, copyFrom: 'remote' },
    ],
    [
      'equal wall time: device part orders',
      live(r(5, 'b'), 'x'),
      live(r(5, 'a'), 'y'),
      null,
      { type: 'conflict', id: K, winner: 'local', copyId: `copy(${K},${r(5, 'a')})`, copyFrom: 'remote' },
    ],
    [
      'empty hashes count as equal content',
      live(r(5), ''),
      live(r(6), ''),
      null,
      { type: 'pull', id: K, reason: 'same content' },
    ],
  ])('%s', (_name, L, R, B, expected) => {
    expect(plan1(L, R, B)).toEqual(expected);
  });

  it('orders the plan by sync key as text', () => {
    const keys = ['notes/b', 'credentials/z', 'notes/a', 'credentials/A'];
    const plan = planMerge(
      new Map(),
      new Map(keys.map((k) => [k, { id: k, rev: r(1), deleted: false, contentHash: '' }])),
      new Map(),
    );
    expect(plan.map((p) => p.id)).toEqual(['credentials/A', 'credentials/z', 'notes/a', 'notes/b']);
  });
});

describe('one-way rule', () => {
  it.each<[string, PlanEntry, PlanEntry | null]>([
    ['push only local stays', { type: 'push', id: K, reason: 'only local' }, null],
    ['push local changed', { type: 'push', id: K, reason: 'local changed' }, { type: 'pull', id: K, reason: 'peer wins' }],
    ['push same content', { type: 'push', id: K, reason: 'same content' }, { type: 'pull', id: K, reason: 'peer wins' }],
    [
      'conflict',
      { type: 'conflict', id: K, winner: 'local', copyId: 'c', copyFrom: 'remote' },
      { type: 'pull', id: K, reason: 'peer wins' },
    ],
    [
      'revive from remote',
      { type: 'revive', id: K, from: 'remote', rev: r(9) },
      { type: 'revive', id: K, from: 'remote', rev: r(9) },
    ],
    ['revive from local', { type: 'revive', id: K, from: 'local', rev: r(9) }, { type: 'pull', id: K, reason: 'peer wins' }],
    ['pull', { type: 'pull', id: K, reason: 'remote changed' }, { type: 'pull', id: K, reason: 'remote changed' }],
  ])('%s', (_name, entry, expected) => {
    expect(oneWay(entry)).toEqual(expected);
  });
});

describe('conflict copies and bases', () => {
  it('gives a version-8 UUID that depends on key and revision only', () => {
    const id = conflictCopyId(K, r(1));
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(conflictCopyId(K, r(1))).toBe(id);
    expect(conflictCopyId(K, r(2))).not.toBe(id);
    expect(copyKeyFor(K, r(1))).toBe(`notes/${id}`);
    expect(() => copyKeyFor('bad', r(1))).toThrow('Bad sync key');
  });

  it('ignores a base older than the retention', () => {
    const base = new Map([[K, r(1)]]);
    expect(effectiveBase(base, 0, 101, 100).size).toBe(0);
    expect(effectiveBase(base, 1, 101, 100)).toBe(base);
  });
});

// A small seeded generator keeps the property runs reproducible.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 0x100000000;
  };
}

function randomSide(rand: () => number, keys: string[]): Map<string, PlannerEntry> {
  const m = new Map<string, PlannerEntry>();
  for (const k of keys) {
    if (rand() < 0.3) continue;
    const rev = makeRev(1_765_000_000_000 + Math.floor(rand() * 6), Math.floor(rand() * 3), rand() < 0.5 ? 'a' : 'b');
    m.set(k, { id: k, rev, deleted: rand() < 0.3, contentHash: rand() < 0.5 ? 'x' : 'y' });
  }
  return m;
}

function mirror(e: PlanEntry): PlanEntry {
  const flip = (s: 'local' | 'remote') => (s === 'local' ? 'remote' : 'local');
  const swapReason: Record<string, PlanReason> = {
    'only local': 'only remote',
    'only remote': 'only local',
    'local changed': 'remote changed',
    'remote changed': 'local changed',
  };
  switch (e.type) {
    case 'push':
      return { ...e, type: 'pull', reason: swapReason[e.reason] ?? e.reason };
    case 'pull':
      return { ...e, type: 'push', reason: swapReason[e.reason] ?? e.reason };
    case 'revive':
      return { ...e, from: flip(e.from) };
    case 'conflict':
      return { ...e, winner: flip(e.winner), copyFrom: flip(e.copyFrom) };
  }
}

describe('planner properties over random inputs', () => {
  const keys = Array.from({ length: 12 }, (_, i) => `notes/k${String(i).padStart(2, '0')}`);
  it('one entry per key in order, mirrored by swapping sides, one way only pulls, revives newer and repeatable', () => {
    for (let seed = 1; seed <= 400; seed++) {
      const rand = rng(seed);
      const local = randomSide(rand, keys);
      const remote = randomSide(rand, keys);
      const base = new Map<string, string>();
      for (const k of keys) if (rand() < 0.5) base.set(k, makeRev(1_765_000_000_000 + Math.floor(rand() * 6), 0, 'a'));
      const plan = planMerge(local, remote, base);
      const ids = plan.map((p) => p.id);
      expect(ids).toEqual([...new Set(ids)].sort());
      // Swapping the sides swaps push and pull, and the winner of every conflict.
      const swapped = planMerge(remote, local, base);
      expect(swapped).toEqual(
        plan.map((e) => {
          const m = mirror(e);
          if (m.type === 'conflict') {
            const loserRev = (m.winner === 'local' ? local : remote).get(m.id)!.rev;
            return { ...m, copyId: conflictCopyId(m.id, loserRev) };
          }
          return m;
        }),
      );
      for (const e of plan) {
        const one = oneWay(e);
        expect(one === null || one.type === 'pull' || (one.type === 'revive' && one.from === 'remote')).toBe(true);
        if (e.type === 'revive') {
          const L = local.get(e.id)!;
          const R = remote.get(e.id)!;
          const del = L.deleted ? L : R;
          expect(e.rev > del.rev).toBe(true);
          expect(e.rev).toBe(reviveRev(del.rev, (L.deleted ? R : L).rev));
        }
      }
    }
  });
});
