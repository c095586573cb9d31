import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setDEK, wipeDEK } from '../../src/crypto/dekHolder';
import { desktopImportCommands, getDatabase, type DesktopDatabase } from '../../src/db/database';
import { runMigrations } from '../../src/db/migrations';
import { applyItemStream, applyRemoteItems, type ApplyItem } from '../../src/sync/apply';
import { GROUP_ITEMS } from '../../src/sync/applyGroup';
import { turnOnSync } from '../../src/sync/state';
import { useTestHost } from '../harness/testHost';

useTestHost();
const V = 'vault-a';
const OTHER = 'vault-b';
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const rev = (n: number) => `1796083200000-${String(n).padStart(10, '0')}-${'c'.repeat(32)}`;
let db: DesktopDatabase;

beforeEach(async () => {
  await desktopImportCommands.abort();
  await desktopImportCommands.begin(null);
  db = await getDatabase();
  await runMigrations(db);
  for (const vault of [V, OTHER]) {
    await db.runAsync(
      "INSERT INTO vaults (id, name, created_at, updated_at, salt, wrapped_dek, verification_token) VALUES (?, ?, 't', 't', 's', 'w', 'v')",
      vault,
      vault,
    );
  }
  await turnOnSync(V, 'f'.repeat(32));
  setDEK(new Uint8Array(32).fill(7));
});

afterEach(async () => {
  wipeDEK();
  await desktopImportCommands.abort();
});

function credential(n: number, row: Record<string, unknown> = {}): ApplyItem {
  return {
    kind: 'credentials',
    itemId: id(n),
    rev: rev(n),
    deleted: false,
    conflictOf: null,
    row: { label: `c${n}`, category: 'c', encrypted_data: 'e', created_at: 't', updated_at: 't', ...row },
    expectRev: null,
  };
}

/** Type and bytes of each value as the engine holds it. */
async function stored(table: string, where: string, ...params: unknown[]) {
  return db.getAllAsync(
    `SELECT typeof(label) AS t, hex(label) AS label, typeof(encrypted_data) AS te, hex(encrypted_data) AS data FROM ${table} WHERE ${where} ORDER BY rowid`,
    ...params,
  );
}

async function keys(): Promise<string[]> {
  const rows = await db.getAllAsync<{ item_id: string; rev: string }>(
    'SELECT item_id, rev FROM sync_items WHERE vault_id = ? ORDER BY rowid',
    V,
  );
  return rows.map((r) => `${r.item_id.slice(-3)}@${Number(r.rev.slice(14, 24))}`);
}

describe('values stored from a group are the values a bound insert stores', () => {
  const cases: [string, unknown][] = [
    ['a single quote', "it's"],
    ['double quotes', '"x"'],
    ['statement text', "'); DROP TABLE credentials; --"],
    ['a NUL inside', 'a\u0000b'],
    ['a surrogate pair', '\ud83d\ude00'],
    ['a long text', 'é'.repeat(200_000)],
    ['the empty text', ''],
    ['true', true],
    ['false', false],
    ['negative zero', -0],
    ['the largest safe integer', 9007199254740991],
    ['an integer beyond 2^63', 2 ** 63],
    ['beyond 2^64', 1e21],
    ['a fraction', 0.1],
    ['a tiny real', 1.5e-300],
    ['null', null],
  ];
  it.each(cases)('%s', async (_, value) => {
    // label is NOT NULL: a null label is refused both ways.
    const counts = await applyRemoteItems(V, [credential(1, { label: value, encrypted_data: value ?? 'e' })], rev(9));
    await db
      .runAsync(
        "INSERT INTO credentials (id, vault_id, label, category, encrypted_data, created_at, updated_at) VALUES (?, ?, ?, 'c', ?, 't', 't')",
        id(2),
        V,
        value,
        value ?? 'e',
      )
      .catch(() => undefined);
    expect(counts).toEqual(value === null ? { applied: 0, skipped: 1 } : { applied: 1, skipped: 0 });
    expect(await stored('credentials', 'id = ?', id(1))).toEqual(await stored('credentials', 'id = ?', id(2)));
  });
});

describe('what a group leaves behind', () => {
  const cases: { name: string; items: () => ApplyItem[]; counts: [number, number]; keys: string[] }[] = [
    {
      name: 'a row the engine refuses, amid others: only that item is missing, its conflict row too',
      items: () => [credential(1), { ...credential(2, { category: null }), conflictOf: `credentials/${id(1)}` }, credential(3)],
      counts: [2, 1],
      keys: ['001@1', '003@3'],
    },
    {
      name: 'a lone surrogate, which the host cannot read: only that item is missing',
      items: () => [credential(1), credential(2, { label: 'x\ud800' }), credential(3)],
      counts: [2, 1],
      keys: ['001@1', '003@3'],
    },
    {
      name: 'an id of another vault is refused and that row is left alone',
      items: () => [credential(1), credential(50), credential(3)],
      counts: [2, 1],
      keys: ['001@1', '003@3'],
    },
    {
      name: 'a stale expected revision skips the item',
      items: () => [credential(1), { ...credential(2), expectRev: rev(7) }],
      counts: [1, 1],
      keys: ['001@1'],
    },
    {
      name: 'one key twice: the second expects what the first stored',
      items: () => [credential(1), { ...credential(1), rev: rev(5), expectRev: rev(1) }, { ...credential(1), rev: rev(6) }],
      counts: [2, 1],
      keys: ['001@5'],
    },
    {
      name: 'a lone surrogate in an id, which no batch can carry: only that item is missing',
      items: () => [credential(1), { ...credential(2), itemId: `${id(2)}\ud800` }, credential(3)],
      counts: [2, 1],
      keys: ['001@1', '003@3'],
    },
    {
      name: 'a refused row in a full group: the others are stored one by one, beyond the group too',
      items: () => Array.from({ length: GROUP_ITEMS + 2 }, (_, i) => credential(100 + i, i === 7 ? { category: null } : {})),
      counts: [GROUP_ITEMS + 1, 1],
      keys: Array.from({ length: GROUP_ITEMS + 2 }, (_, i) => i)
        .filter((i) => i !== 7)
        .map((i) => `${String(100 + i).slice(-3)}@${100 + i}`),
    },
    {
      name: 'a delete beside upserts',
      items: () => [credential(1), { ...credential(40), deleted: true, row: null }, credential(3)],
      counts: [3, 0],
      keys: ['001@1', '040@40', '003@3'],
    },
  ];
  it.each(cases)('$name', async ({ items, counts, keys: want }) => {
    await db.runAsync(
      "INSERT INTO credentials (id, vault_id, label, category, encrypted_data, created_at, updated_at) VALUES (?, ?, 'other', 'c', 'e', 't', 't')",
      id(50),
      OTHER,
    );
    await db.execAsync('DELETE FROM sync_items');
    const got = await applyRemoteItems(V, items(), rev(9));
    expect([got.applied, got.skipped]).toEqual(counts);
    expect(await keys()).toEqual(want);
    const conflicts = await db.getAllAsync('SELECT item_id FROM sync_conflicts');
    const labels = await db.getAllAsync<{ id: string; vault_id: string; label: string }>(
      'SELECT id, vault_id, label FROM credentials ORDER BY rowid',
    );
    expect(labels.find((r) => r.id === id(50))).toEqual({ id: id(50), vault_id: OTHER, label: 'other' });
    expect(labels.filter((r) => r.vault_id === V).map((r) => r.id.slice(-3))).toEqual(
      want.filter((k) => !k.startsWith('040')).map((k) => k.slice(0, 3)),
    );
    expect(conflicts).toEqual([]);
  });

  it.each(cases)('items told as stored are what the vault holds: $name', async ({ items }) => {
    await db.execAsync('DELETE FROM sync_items');
    const list = items();
    const told: [string, string][] = [];
    await applyItemStream(V, {
      kinds: list.map((i) => i.kind),
      items: (async function* () {
        yield* list;
      })(),
      clock: () => rev(9),
      stored: (key, at) => told.push([key, at]),
    });
    const held = await db.getAllAsync<{ kind: string; item_id: string; rev: string }>(
      'SELECT kind, item_id, rev FROM sync_items WHERE vault_id = ?',
      V,
    );
    expect(new Map(told)).toEqual(new Map(held.map((r) => [`${r.kind}/${r.item_id}`, r.rev])));
  });

  it('a row already in this vault is updated in place, beside new ones', async () => {
    await db.runAsync(
      "INSERT INTO credentials (id, vault_id, label, category, encrypted_data, created_at, updated_at) VALUES (?, ?, 'old', 'c', 'e', 't', 't')",
      id(60),
      V,
    );
    await db.execAsync('DELETE FROM sync_items');
    const before = await db.getFirstAsync<{ rowid: number }>('SELECT rowid FROM credentials WHERE id = ?', id(60));
    expect(await applyRemoteItems(V, [credential(1), credential(60), credential(3)], rev(9))).toEqual({ applied: 3, skipped: 0 });
    const rows = await db.getAllAsync<{ rowid: number; id: string; label: string }>(
      'SELECT rowid, id, label FROM credentials ORDER BY rowid',
    );
    expect(rows.map((r) => [r.id.slice(-3), r.label])).toEqual([
      ['060', 'c60'],
      ['001', 'c1'],
      ['003', 'c3'],
    ]);
    expect(rows[0]!.rowid).toBe(before!.rowid);
  });

  it('items beyond one group are all stored, in their order', async () => {
    const items = Array.from({ length: GROUP_ITEMS + 3 }, (_, i) => credential(100 + i));
    expect(await applyRemoteItems(V, items, rev(9))).toEqual({ applied: items.length, skipped: 0 });
    const ids = await db.getAllAsync<{ id: string }>('SELECT id FROM credentials WHERE vault_id = ? ORDER BY rowid', V);
    expect(ids.map((r) => r.id)).toEqual(items.map((i) => i.itemId));
    expect((await keys()).length).toBe(items.length);
  });
});
