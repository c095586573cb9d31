import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setDEK, wipeDEK } from '../../src/crypto/dekHolder';
import { encrypt } from '../../src/crypto/keys';
import { VaultLockedError } from '../../src/crypto/errors';
import { desktopImportCommands, getDatabase, type DesktopDatabase } from '../../src/db/database';
import { runMigrations } from '../../src/db/migrations';
import { SINGLETON_ID, type SyncKind } from '../../src/sync/kinds';
import { syncVault, SyncNotReadyError, type BlobStore, type Peer } from '../../src/sync/merge';
import { contentHash, type SyncRecord } from '../../src/sync/records';
import { makeRev, reviveRev, TOMBSTONE_RETENTION_MS } from '../../src/sync/revision';
import {
  adoptVaultKeys,
  getPeerLastSyncMs,
  getSyncBases,
  getSyncVault,
  listSyncItems,
  recordSyncRun,
  restampFutureRevisions,
  saveSyncBases,
  turnOffSync,
  turnOnSync,
} from '../../src/sync/state';
import { deriveSyncKeys } from '../../src/sync/syncKeys';
import { useTestHost } from '../harness/testHost';
import { insertRow } from '../harness/vaultFixture';

useTestHost();
const V = 'vault-a';
const DEK = new Uint8Array(32).map((_, i) => 200 - i);
const NOW = Date.UTC(2026, 11, 1);
const HOUR = 3_600_000;
const A = 'a'.repeat(32);
const B = 'b'.repeat(32);
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
let db: DesktopDatabase;

async function vaultRow(vaultId: string) {
  await insertRow(db, 'vaults', {
    id: vaultId,
    name: vaultId,
    created_at: 't',
    updated_at: 't',
    salt: 's',
    wrapped_dek: 'w',
    verification_token: 't',
  });
}

beforeEach(async () => {
  await desktopImportCommands.abort();
  await desktopImportCommands.begin(null);
  db = await getDatabase();
  await runMigrations(db);
  await vaultRow(V);
  setDEK(DEK.slice());
});

afterEach(async () => {
  wipeDEK();
  await desktopImportCommands.abort();
});

async function device(): Promise<string> {
  return (await getSyncVault(V))!.deviceId;
}

async function credentialRow(n: number, label: string, secret = label, vaultId = V) {
  return {
    id: id(n),
    vault_id: vaultId,
    label,
    category: 'c',
    encrypted_data: await encrypt(secret, DEK),
    created_at: 't',
    updated_at: 't',
  };
}

async function live(kind: SyncKind, itemId: string, rev: string, row: Record<string, unknown>, blobs = {}): Promise<SyncRecord> {
  const keys = await deriveSyncKeys(DEK);
  const blobIds = Object.fromEntries(Object.entries(blobs).map(([c, b]) => [c, (b as { id: string }).id]));
  return {
    v: 1,
    kind,
    itemId,
    rev,
    deleted: false,
    conflictOf: null,
    hash: await contentHash(keys, DEK, kind, row, blobIds),
    row,
    blobs,
  };
}

function tomb(kind: SyncKind, itemId: string, rev: string): SyncRecord {
  return { v: 1, kind, itemId, rev, deleted: true, conflictOf: null, hash: null, row: null, blobs: {} };
}

const rev = (ms: number, dev: string, counter = 0) => makeRev(NOW + ms, counter, dev);

async function labels(): Promise<Record<string, string | null>> {
  const out: Record<string, string | null> = {};
  for (const i of await listSyncItems(V))
    out[i.key] = i.deleted ? null : String(i.row?.label ?? i.row?.title ?? i.row?.encrypted_data);
  return out;
}

async function revs(): Promise<Record<string, string>> {
  const rows = await db.getAllAsync<{ kind: string; item_id: string; rev: string }>(
    'SELECT kind, item_id, rev FROM sync_items WHERE vault_id = ?',
    V,
  );
  return Object.fromEntries(rows.map((r) => [`${r.kind}/${r.item_id}`, r.rev]));
}

const sync = (peers: Peer[], extra: Parameters<typeof syncVault>[2] = {}) =>
  syncVault(V, peers, { nowMs: NOW, dek: DEK, oneWay: true, ...extra });

describe('sync state', () => {
  it('turnOnSync seeds items once; later items get the new revision', async () => {
    await insertRow(db, 'credentials', await credentialRow(1, 'one'));
    await insertRow(db, 'emergency_cards', { id: id(9), vault_id: V, encrypted_data: 'x', created_at: 't', updated_at: 't' });
    const first = await turnOnSync(V, 's1', NOW);
    expect(first).toMatchObject({ enabled: true, syncId: 's1', clock: makeRev(NOW, 0, first.deviceId) });
    expect(await revs()).toEqual({ [`credentials/${id(1)}`]: first.clock, [`emergency_cards/${SINGLETON_ID}`]: first.clock });
    // Inserted while sync is on: the trigger stamps it; turning on again keeps both.
    await insertRow(db, 'credentials', await credentialRow(2, 'two'));
    const triggered = (await revs())[`credentials/${id(2)}`];
    expect(triggered).toMatch(new RegExp(`-${first.deviceId}$`));
    await insertRow(db, 'credentials', await credentialRow(3, 'three'));
    await db.runAsync('DELETE FROM sync_items WHERE item_id = ?', id(3));
    const second = await turnOnSync(V, 's1', Date.now());
    expect((await revs())[`credentials/${id(1)}`]).toBe(first.clock);
    expect((await revs())[`credentials/${id(2)}`]).toBe(triggered);
    expect((await revs())[`credentials/${id(3)}`]).toBe(second.clock);
    expect(second.clock! > triggered!).toBe(true);
    await expect(turnOnSync('no-such-vault', 's', NOW)).rejects.toThrow('No sync state for this vault');
  });

  it('turnOffSync clears the vault rows but keeps device, counter, clock and conflicts', async () => {
    const on = await turnOnSync(V, 's1', NOW);
    await saveSyncBases(V, A, [{ kind: 'notes', itemId: id(1), rev: rev(0, A) }], NOW);
    await db.runAsync("INSERT INTO sync_conflicts VALUES (?, 'notes', ?, 'notes/x', NULL, 't')", V, id(5));
    await turnOffSync(V);
    expect(await getSyncVault(V)).toMatchObject({ enabled: false, syncId: null, deviceId: on.deviceId, clock: on.clock });
    expect((await getSyncBases(V, A)).size).toBe(0);
    expect(await getPeerLastSyncMs(V, A)).toBeNull();
    expect((await db.getAllAsync('SELECT * FROM sync_conflicts')).length).toBe(1);
  });

  it('restamps only this device’s future revisions, counting up from now', async () => {
    const dev = (await turnOnSync(V, 's1', NOW)).deviceId;
    const ahead = rev(48 * HOUR, dev);
    await db.runAsync('UPDATE sync_vaults SET clock = ? WHERE vault_id = ?', ahead, V);
    for (const [n, r] of [
      [1, ahead],
      [2, rev(48 * HOUR, dev, 1)],
      [3, rev(48 * HOUR, B)],
      [4, rev(-1, dev)],
    ] as const) {
      await db.runAsync("INSERT INTO sync_items VALUES (?, 'notes', ?, ?, 0)", V, id(n), r);
    }
    expect(await restampFutureRevisions(V, NOW)).toBe(2);
    const r = await revs();
    expect([r[`notes/${id(1)}`], r[`notes/${id(2)}`]].sort()).toEqual([makeRev(NOW, 1, dev), makeRev(NOW, 2, dev)]);
    expect(r[`notes/${id(3)}`]).toBe(rev(48 * HOUR, B));
    expect(r[`notes/${id(4)}`]).toBe(rev(-1, dev));
    expect((await getSyncVault(V))!.clock).toBe(makeRev(NOW, 2, dev));
  });

  it('listSyncItems: tombstones without rows, no present item without a row, a card copy from its conflict row', async () => {
    await turnOnSync(V, 's1', NOW);
    await db.runAsync("INSERT INTO sync_items VALUES (?, 'notes', ?, ?, 1)", V, id(1), rev(0, A));
    await db.runAsync("INSERT INTO sync_items VALUES (?, 'notes', ?, ?, 0)", V, id(2), rev(0, A));
    await db.runAsync("INSERT INTO sync_items VALUES (?, 'emergency_cards', ?, ?, 0)", V, id(3), rev(0, A));
    await db.runAsync(
      "INSERT INTO sync_conflicts VALUES (?, 'emergency_cards', ?, 'emergency_cards/singleton', ?, 't')",
      V,
      id(3),
      '{"encrypted_data":"x"}',
    );
    const items = await listSyncItems(V);
    expect(items.map((i) => [i.key, i.deleted, i.row, i.conflictOf]).sort()).toEqual([
      [`emergency_cards/${id(3)}`, false, { encrypted_data: 'x' }, 'emergency_cards/singleton'],
      [`notes/${id(1)}`, true, null, null],
    ]);
  });

  it.each([
    ['a row asked for has every column but the file', true, ['category', 'created_at', 'expires_on_encrypted', 'file_name']],
    ['a row not asked for has the columns before the file', false, ['category', 'file_name', 'file_size', 'file_type']],
  ])('listSyncItems, a document: %s', async (_, wanted, some) => {
    await insertRow(db, 'documents', {
      id: id(5),
      vault_id: V,
      label: 'd',
      category: 'c',
      file_name: 'f',
      file_type: 't',
      file_size: 1,
      encrypted_file_path: 'the file',
      created_at: 't',
      updated_at: 't',
    });
    await turnOnSync(V, 's1', NOW);
    const asked: string[] = [];
    const [item] = await listSyncItems(V, (key) => {
      asked.push(key);
      return wanted;
    });
    expect(asked).toEqual([`documents/${id(5)}`]);
    expect(item!.row).toMatchObject({ id: id(5), label: 'd' });
    expect(item!.row).not.toHaveProperty('encrypted_file_path');
    for (const column of some) expect(item!.row).toHaveProperty(column);
    expect(Object.keys(item!.row!).length).toBe(wanted ? 11 : 7);
  });

  it.each([
    [
      'every row asked for is whole',
      [true, true],
      [
        ['id', 'title', 'vault_id'],
        ['id', 'title', 'vault_id'],
      ],
    ],
    ['a row not asked for has its id alone', [true, false], [['id', 'title', 'vault_id'], ['id']]],
    ['no row asked for', [false, false], [['id'], ['id']]],
  ])('listSyncItems, notes: %s', async (_, wanted, columns) => {
    for (const n of [6, 7])
      await insertRow(db, 'notes', {
        id: id(n),
        vault_id: V,
        title: `t${n}`,
        encrypted_body: 'b',
        created_at: 't',
        updated_at: 't',
      });
    await turnOnSync(V, 's1', NOW);
    const ask = new Map([6, 7].map((n, i) => [`notes/${id(n)}`, wanted[i]!]));
    const items = await listSyncItems(V, (key) => ask.get(key)!);
    const rows = [6, 7].map((n) => items.find((i) => i.key === `notes/${id(n)}`)!.row!);
    rows.forEach((row, i) => {
      for (const column of columns[i]!) expect(row).toHaveProperty(column);
      if (wanted[i]) expect(row).toMatchObject({ title: `t${i + 6}`, encrypted_body: 'b' });
      else expect(Object.keys(row)).toEqual(['id']);
    });
  });

  it('adopting keys keeps the greatest envelope counter seen', async () => {
    const keys = { salt: 'salt', wrappedDek: 'dek', verificationToken: 'token' };
    const seen = [];
    for (const counter of [4, 2, 4, 9]) {
      await adoptVaultKeys(V, keys, counter);
      seen.push((await getSyncVault(V))?.envelopeCounter);
    }
    expect(seen).toEqual([4, 4, 4, 9]);
    expect(await db.getFirstAsync('SELECT salt, wrapped_dek, verification_token FROM vaults WHERE id = ?', V)).toEqual({
      salt: 'salt',
      wrapped_dek: 'dek',
      verification_token: 'token',
    });
  });

  it('recordSyncRun and peer times', async () => {
    await turnOnSync(V, 's1', NOW);
    await recordSyncRun(V, { at: 'T1', waiting: 2, problem: null });
    expect(await getSyncVault(V)).toMatchObject({ lastSyncAt: 'T1', waiting: 2, lastFullSyncAt: null });
    await recordSyncRun(V, { at: 'T2', waiting: 0, problem: null });
    await recordSyncRun(V, { at: 'T3', waiting: 0, problem: 'tampered' });
    expect(await getSyncVault(V)).toMatchObject({ lastSyncAt: 'T2', lastFullSyncAt: 'T2', lastProblem: 'tampered' });
    // A run that leaves items waiting keeps the last full sync it followed.
    await recordSyncRun(V, { at: 'T4', waiting: 1, problem: null });
    expect(await getSyncVault(V)).toMatchObject({ lastSyncAt: 'T4', waiting: 1, lastFullSyncAt: 'T2', lastProblem: null });
    await db.runAsync("INSERT INTO sync_peers VALUES (?, ?, 'not a date')", V, A);
    expect(await getPeerLastSyncMs(V, A)).toBeNull();
  });
});

describe('merging peers one way', () => {
  beforeEach(async () => {
    await turnOnSync(V, 's1', NOW - HOUR);
  });

  it('refuses a vault with sync off', async () => {
    await turnOffSync(V);
    await expect(sync([])).rejects.toBeInstanceOf(SyncNotReadyError);
  });

  it('after a fresh link: same content counts as such, other content is the peer’s, desktop-only items stay', async () => {
    await insertRow(db, 'credentials', await credentialRow(1, 'same'));
    await insertRow(db, 'credentials', await credentialRow(2, 'mine'));
    await insertRow(db, 'credentials', await credentialRow(3, 'only here'));
    await turnOnSync(V, 's1', NOW - HOUR);
    const result = await sync([
      {
        peerId: A,
        records: [
          await live('credentials', id(1), rev(0, A), await credentialRow(1, 'same')),
          await live('credentials', id(2), rev(0, A, 1), await credentialRow(2, 'theirs')),
        ],
      },
    ]);
    expect(result).toMatchObject({ applied: 2, sameContent: 1, waiting: 0, failedPeers: [], conflictCopies: 0 });
    expect(await labels()).toEqual({
      [`credentials/${id(1)}`]: 'same',
      [`credentials/${id(2)}`]: 'theirs',
      [`credentials/${id(3)}`]: 'only here',
    });
    // Bases are saved, so a second merge has nothing to do.
    expect((await getSyncBases(V, A)).size).toBe(2);
    expect(
      await sync([{ peerId: A, records: [await live('credentials', id(1), rev(0, A), await credentialRow(1, 'same'))] }]),
    ).toMatchObject({ applied: 0 });
  });

  it('pulls a delete and keeps the tombstone', async () => {
    await sync([
      {
        peerId: A,
        records: [
          await live('notes', id(1), rev(0, A), {
            title: 'n',
            encrypted_body: await encrypt('b', DEK),
            created_at: 't',
            updated_at: 't',
          }),
        ],
      },
    ]);
    await sync([{ peerId: A, records: [tomb('notes', id(1), rev(1, A))] }]);
    expect(await labels()).toEqual({ [`notes/${id(1)}`]: null });
    expect((await db.getAllAsync('SELECT * FROM notes')).length).toBe(0);
  });

  it('revives an older edit over a delete another phone made', async () => {
    await sync([{ peerId: B, records: [tomb('credentials', id(1), rev(10, B))] }]);
    const edit = await live('credentials', id(1), rev(5, A), await credentialRow(1, 'edited'));
    await sync([{ peerId: A, records: [edit] }]);
    expect(await labels()).toEqual({ [`credentials/${id(1)}`]: 'edited' });
    expect((await revs())[`credentials/${id(1)}`]).toBe(reviveRev(rev(10, B), rev(5, A)));
  });

  it('takes only the newest of two records for one key', async () => {
    const older = await live('credentials', id(1), rev(1, A), await credentialRow(1, 'old'));
    const newer = await live('credentials', id(1), rev(2, A), await credentialRow(1, 'new'));
    await sync([{ peerId: A, records: [newer, older] }]);
    expect(await labels()).toEqual({ [`credentials/${id(1)}`]: 'new' });
  });

  it('a record 25 hours ahead waits and gets no base', async () => {
    const result = await sync([
      { peerId: A, records: [await live('credentials', id(1), rev(25 * HOUR, A), await credentialRow(1, 'x'))] },
    ]);
    expect(result).toMatchObject({ applied: 0, waiting: 1 });
    expect((await getSyncBases(V, A)).size).toBe(0);
  });

  it('skips the peer named like this copy', async () => {
    const me = await device();
    const result = await sync([
      { peerId: me, records: [await live('credentials', id(1), rev(0, me), await credentialRow(1, 'x'))] },
    ]);
    expect(result.applied).toBe(0);
  });

  it('ignores bases older than the retention', async () => {
    const r1 = await live('credentials', id(1), rev(0, A), await credentialRow(1, 'one'));
    await sync([{ peerId: A, records: [r1] }]);
    // The desktop's own later stamp, with a trusted base, would stay (local changed); an old base makes it a fresh merge.
    const mine = rev(1, await device());
    await db.runAsync('UPDATE sync_items SET rev = ? WHERE vault_id = ?', mine, V);
    await db.runAsync('UPDATE credentials SET label = ? WHERE id = ?', 'desk', id(1));
    const stale = NOW - TOMBSTONE_RETENTION_MS - 1;
    await sync([{ peerId: A, records: [r1], lastSyncMs: stale }]);
    expect(await labels()).toEqual({ [`credentials/${id(1)}`]: 'one' });
  });

  it('a document waits for its file; the rest of the peer applies', async () => {
    const docRow = {
      id: id(2),
      vault_id: V,
      label: 'd',
      category: 'c',
      file_name: 'f',
      file_type: 't',
      file_size: 4,
      created_at: 't',
      updated_at: 't',
    };
    const blobs = { encrypted_file_path: { id: 'e'.repeat(64), size: 4 } };
    const store = (answer: unknown): BlobStore => ({
      describe: async () => null,
      fetch: async () => answer,
      duplicate: async () => {
        throw new Error('no');
      },
    });
    const peer = {
      peerId: A,
      records: [
        await live('documents', id(2), rev(0, A), docRow, blobs),
        await live('credentials', id(1), rev(0, A), await credentialRow(1, 'c')),
      ],
    };
    expect(await sync([peer], { blobs: store(null) })).toMatchObject({ applied: 1, waiting: 1 });
    expect(await sync([peer], { blobs: store('FILE') })).toMatchObject({ applied: 1, waiting: 0 });
    expect(await db.getFirstAsync('SELECT encrypted_file_path FROM documents')).toEqual({ encrypted_file_path: 'FILE' });
    const failing: BlobStore = {
      ...store(null),
      fetch: async () => {
        throw new Error('disk');
      },
    };
    const doc2 = await live('documents', id(3), rev(0, B), { ...docRow, id: id(3) }, blobs);
    expect(await sync([{ peerId: B, records: [doc2] }], { blobs: failing })).toMatchObject({ failedPeers: [B], applied: 0 });
  });

  // Items of the failing peer that were stored before its file failed are taken back with the rest of its run.
  const failingCases: { name: string; failAt: number; docs: number[] }[] = [
    { name: 'its only document', failAt: 3, docs: [3] },
    { name: 'its second document, after its first was stored', failAt: 4, docs: [3, 4] },
    { name: 'its first document, before its second', failAt: 3, docs: [3, 4] },
  ];
  it.each(failingCases)('a peer whose file store fails at $name drops out whole', async ({ failAt, docs }) => {
    const docRow = (n: number) => ({
      id: id(n),
      vault_id: V,
      label: `d${n}`,
      category: 'c',
      file_name: 'f',
      file_type: 't',
      file_size: 4,
      created_at: 't',
      updated_at: 't',
    });
    const blobs = (n: number) => ({ encrypted_file_path: { id: String(n).repeat(64), size: 4 } });
    const store: BlobStore = {
      describe: async () => null,
      fetch: async (_kind, _column, itemId) => {
        if (itemId === id(failAt)) throw new Error('disk');
        return `FILE${itemId.slice(-1)}`;
      },
      duplicate: async () => {
        throw new Error('no');
      },
    };
    const peerA = { peerId: A, records: [await live('credentials', id(1), rev(0, A), await credentialRow(1, 'a1'))] };
    const peerB = {
      peerId: B,
      records: [
        await live('credentials', id(2), rev(0, B), await credentialRow(2, 'b2')),
        ...(await Promise.all(docs.map((n) => live('documents', id(n), rev(0, B), docRow(n), blobs(n))))),
      ],
    };
    expect(await sync([peerA, peerB], { blobs: store })).toMatchObject({ failedPeers: [B], applied: 1 });
    expect(await labels()).toEqual({ [`credentials/${id(1)}`]: 'a1' });
    expect(await db.getAllAsync('SELECT id FROM documents')).toEqual([]);
    expect(await db.getAllAsync('SELECT id FROM credentials')).toEqual([{ id: id(1) }]);
  });

  it('refuses a row whose id lives in another vault', async () => {
    await vaultRow('vault-b');
    await insertRow(db, 'credentials', await credentialRow(1, 'theirs', 'theirs', 'vault-b'));
    const result = await sync([
      { peerId: A, records: [await live('credentials', id(1), rev(0, A), await credentialRow(1, 'mine'))] },
    ]);
    expect(result).toMatchObject({ applied: 0, waiting: 1 });
    expect(await db.getFirstAsync('SELECT vault_id, label FROM credentials')).toEqual({ vault_id: 'vault-b', label: 'theirs' });
  });

  it('stores a card copy in its conflict row only, and the card in the table', async () => {
    const card = { id: id(7), vault_id: V, encrypted_data: await encrypt('card', DEK), created_at: 't', updated_at: 't' };
    const copy = {
      ...(await live('emergency_cards', id(8), rev(1, A), { ...card, id: id(8) })),
      conflictOf: 'emergency_cards/singleton',
    };
    const result = await sync([{ peerId: A, records: [await live('emergency_cards', SINGLETON_ID, rev(0, A), card), copy] }]);
    expect(result).toMatchObject({ applied: 2, conflictCopies: 1 });
    expect((await db.getAllAsync('SELECT id FROM emergency_cards')).length).toBe(1);
    const items = await listSyncItems(V);
    expect(items.find((i) => i.itemId === id(8))).toMatchObject({ conflictOf: 'emergency_cards/singleton', row: { id: id(8) } });
  });

  it('an item flagged present without its row is pulled again, not left waiting', async () => {
    await db.runAsync("INSERT INTO sync_items VALUES (?, 'credentials', ?, ?, 0)", V, id(1), rev(-5, A));
    const result = await sync([
      { peerId: A, records: [await live('credentials', id(1), rev(0, A), await credentialRow(1, 'back'))] },
    ]);
    expect(result).toMatchObject({ applied: 1, waiting: 0 });
    expect(await labels()).toEqual({ [`credentials/${id(1)}`]: 'back' });
  });

  it('never takes an item back to a lagging peer’s older revision, in either peer order', async () => {
    const older = await live('credentials', id(1), rev(1, A), await credentialRow(1, 'older'));
    const newer = await live('credentials', id(1), rev(2, B), await credentialRow(1, 'newer'));
    await sync([{ peerId: B, records: [newer] }]);
    await sync([{ peerId: A, records: [older] }]);
    expect(await labels()).toEqual({ [`credentials/${id(1)}`]: 'newer' });
  });

  it.each([1, 2, 3])('the upsert number %i failing leaves only that item waiting', async (n) => {
    const records = [];
    for (let i = 1; i <= 3; i++) records.push(await live('credentials', id(i), rev(0, A, i), await credentialRow(i, `c${i}`)));
    // The engine refuses that one row, whether it is stored alone or with others.
    await db.execAsync(
      `CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON main.credentials WHEN NEW.id = '${id(n)}'
       BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END`,
    );
    const result = await sync([{ peerId: A, records }]);
    await db.execAsync('DROP TRIGGER temp.refuse_one');
    expect(result).toMatchObject({ applied: 2, waiting: 1 });
    const want = Object.fromEntries([1, 2, 3].filter((i) => i !== n).map((i) => [`credentials/${id(i)}`, `c${i}`]));
    expect(await labels()).toEqual(want);
    expect(await sync([{ peerId: A, records }])).toMatchObject({ applied: 1, waiting: 0 });
  });

  it('a lock while a peer merges stops the run before anything of it is kept', async () => {
    const records = [await live('credentials', id(1), rev(0, A), await credentialRow(1, 'x'))];
    let calls = 0;
    const guard = () => {
      if (++calls === 2) wipeDEK();
      if (calls >= 2) throw new VaultLockedError();
    };
    const peers = [
      { peerId: A, records },
      { peerId: B, records },
    ];
    await expect(sync(peers, { guard })).rejects.toBeInstanceOf(VaultLockedError);
    expect(await labels()).toEqual({});
  });
});
