import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type RecordedCall } from '../testing/fakeBridge';
import { DesktopDatabase } from './database';
import { DESKTOP_COPIES_TABLE, MIGRATIONS, runMigrations } from './migrations';

afterEach(() => {
  delete window.__CORVINHALL__;
});

const ISO_MS = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

/** A host whose `migrations` table holds these versions; `failAt` makes that version's batch fail. */
function hostWith(present: number[], failAt?: number): RecordedCall[] {
  const { calls } = installFakeBridge((command, args) => {
    if (command === 'db_all') return present.map((version) => ({ version }));
    if (command === 'db_run') return { lastInsertRowId: 1, changes: 1 };
    if (command === 'db_exec' && failAt !== undefined) {
      const version = MIGRATIONS.find((m) => m.up === (args as { sql: string }).sql)?.version;
      if (version === failAt) throw { code: 'sqlite', message: 'near "X": syntax error' };
    }
    return null;
  });
  return calls;
}

/** The calls one applied version makes. */
function applied(version: number, up: string): unknown[] {
  return [
    { command: 'db_transaction', args: { action: 'begin' } },
    { command: 'db_exec', args: { sql: up } },
    {
      command: 'db_run',
      args: {
        sql: 'INSERT INTO migrations (version, applied_at) VALUES (?, ?)',
        params: [version, expect.stringMatching(ISO_MS)],
      },
    },
    { command: 'db_transaction', args: { action: 'commit' } },
  ];
}

const PREAMBLE = [
  {
    command: 'db_exec',
    args: { sql: 'CREATE TABLE IF NOT EXISTS migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);' },
  },
  { command: 'db_all', args: { sql: 'SELECT version FROM migrations ORDER BY version', params: [] } },
];

describe('runMigrations', () => {
  it('lists versions 1 to 12 in order', () => {
    expect(MIGRATIONS.map((m) => m.version)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
  });

  it.each([
    ['a fresh copy', [], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]],
    ['a copy with gaps and a version the list does not know', [1, 2, 3, 5, 99], [4, 6, 7, 8, 9, 10, 11, 12]],
    ['an up-to-date copy', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], []],
  ])('on %s applies exactly the missing versions, each in its own transaction', async (_n, present, expected) => {
    const calls = hostWith(present);
    await runMigrations(new DesktopDatabase());
    const steps = expected.flatMap((v) => applied(v, MIGRATIONS[v - 1]!.up));
    expect(calls).toEqual([...PREAMBLE, ...steps]);
  });

  it('stops at the first failure: rolls it back, keeps the earlier ones, tries no later one', async () => {
    const calls = hostWith([1, 2, 3, 4, 5, 6, 7, 8], 11);
    await expect(runMigrations(new DesktopDatabase())).rejects.toMatchObject({
      name: 'DesktopDatabaseError',
      code: 'sqlite',
      message: 'near "X": syntax error',
    });
    expect(calls).toEqual([
      ...PREAMBLE,
      ...applied(9, MIGRATIONS[8]!.up),
      ...applied(10, MIGRATIONS[9]!.up),
      { command: 'db_transaction', args: { action: 'begin' } },
      { command: 'db_exec', args: { sql: MIGRATIONS[10]!.up } },
      { command: 'db_transaction', args: { action: 'rollback' } },
    ]);
  });
});

// Databases already ran these steps: a step's text built from the column list must never move,
// or new databases would get a schema that older ones never reach. A column added later joins
// with its own version's ADD COLUMN instead.
describe('steps already applied keep their text', () => {
  const digest = (sql: string) => createHash('sha256').update(sql).digest('hex').slice(0, 16);
  it.each([
    [1, '0498ca1491861ce0'],
    [2, '35e7ce4e86d2057d'],
    [3, 'b0f4d21b380388fa'],
    [4, 'f909b2f14e0c5f9d'],
    [5, '05f6193d0190979d'],
    [6, '82168fdaded15557'],
    [7, 'eb9ef83cf68d8b7e'],
    [8, 'fca708bc1e6c66c8'],
    [9, '52148fafdf5a1418'],
    [10, 'e0385106c8e3a8aa'],
    [11, '336701b7c73642d2'],
    [12, 'd1b19f3d29b8445d'],
  ])('version %i', (version, expected) => {
    expect(digest(MIGRATIONS.find((m) => m.version === version)?.up ?? '')).toBe(expected);
  });

  it('the table of copies', () => {
    expect(digest(DESKTOP_COPIES_TABLE)).toBe('cee1d550c9bf54af');
  });
});
