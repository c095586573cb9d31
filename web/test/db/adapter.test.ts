import { afterEach, describe, expect, it } from 'vitest';
import { DesktopDatabase, desktopImportCommands, desktopVaultExists } from '../../src/db/database';
import { DESKTOP_COPIES_TABLE, runMigrations } from '../../src/db/migrations';
import { useTestHost } from '../harness/testHost';
import { insertRow } from '../harness/vaultFixture';

useTestHost();
const db = new DesktopDatabase();

afterEach(async () => {
  await desktopImportCommands.abort();
});

async function freshSession(): Promise<void> {
  await desktopImportCommands.abort();
  await desktopImportCommands.begin(null);
}

async function versions(): Promise<number[]> {
  return (await db.getAllAsync<{ version: number }>('SELECT version FROM migrations ORDER BY version')).map((r) => r.version);
}

const VAULT = {
  id: 'v1',
  name: 'V',
  created_at: '2026-01-01T00:00:00.000Z',
  updated_at: '2026-01-01T00:00:00.000Z',
  salt: 's',
  wrapped_dek: 'w',
  verification_token: 't',
};

function credential(id: string, vaultId = 'v1') {
  return {
    id,
    vault_id: vaultId,
    label: id,
    category: 'c',
    encrypted_data: 'x',
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
  };
}

// A fresh session copy brought to version 10 with two vaults, as an older program would have left it.
async function twoVaultsAtVersion10() {
  await freshSession();
  await db.execAsync('CREATE TABLE migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)');
  const { MIGRATIONS } = await import('../../src/db/migrations');
  for (const m of MIGRATIONS.slice(0, 10)) {
    await db.execAsync(m.up);
    await db.runAsync('INSERT INTO migrations VALUES (?, ?)', m.version, 'x');
  }
  await insertRow(db, 'vaults', VAULT);
  await insertRow(db, 'vaults', { ...VAULT, id: 'v2' });
  return MIGRATIONS;
}

describe('outside an import session', () => {
  it('reads fail with no-database and writes with read-only', async () => {
    expect(await desktopVaultExists()).toBe(false);
    await expect(db.getAllAsync('SELECT 1')).rejects.toMatchObject({ code: 'no-database' });
    for (const write of [
      () => db.runAsync('CREATE TABLE x (a)'),
      () => db.execAsync('CREATE TABLE x (a)'),
      () => db.withTransactionAsync(async () => undefined),
    ]) {
      await expect(write()).rejects.toMatchObject({ name: 'DesktopDatabaseError', code: 'read-only' });
    }
  });
});

describe('parameters reach the database', () => {
  it.each([
    ['text', ['héllo'], 'héllo'],
    ['integer', [42], 42],
    ['real', [1.25], 1.25],
    ['true', [true], 1],
    ['false', [false], 0],
    ['null', [null], null],
    ['absent', [undefined], null],
    ['largest safe integer', [2 ** 53 - 1], 2 ** 53 - 1],
  ])('%s', async (_n, params, expected) => {
    await freshSession();
    expect(await db.getFirstAsync('SELECT ? AS v', ...params)).toEqual({ v: expected });
  });

  it('a staged file binds its text in db_run and is refused by reads', async () => {
    await freshSession();
    await db.execAsync('CREATE TABLE f (body TEXT)');
    await db.getFirstAsync('SELECT 1');
    const { writeStagedFile, stagedFileHash } = await import('../../src/bridge/fileLayer');
    await writeStagedFile('abc-1.enc', new TextEncoder().encode('staged text'), false);
    await expect(db.getFirstAsync('SELECT ?', { stagedFile: 'abc-1.enc' })).rejects.toMatchObject({ code: 'sqlite' });
    const result = await db.runAsync('INSERT INTO f (body) VALUES (?)', { stagedFile: 'abc-1.enc' });
    expect(result).toEqual({ lastInsertRowId: 1, changes: 1 });
    expect(await db.getAllAsync('SELECT body FROM f')).toEqual([{ body: 'staged text' }]);
    expect(await stagedFileHash('abc-1.enc')).toBeNull();
  });
});

describe('transactions', () => {
  it('a failing task leaves no trace and its error reaches the caller', async () => {
    await freshSession();
    await db.execAsync('CREATE TABLE t (a INTEGER)');
    await expect(
      db.withTransactionAsync(async () => {
        await db.runAsync('INSERT INTO t VALUES (1)');
        throw new Error('stop here');
      }),
    ).rejects.toThrow('stop here');
    expect(await db.getAllAsync('SELECT * FROM t')).toEqual([]);
    await db.withTransactionAsync(async () => {
      await db.runAsync('INSERT INTO t VALUES (2)');
    });
    expect(await db.getAllAsync('SELECT * FROM t')).toEqual([{ a: 2 }]);
  });

  it('a nested begin fails the outer task, which is rolled back', async () => {
    await freshSession();
    await db.execAsync('CREATE TABLE t (a INTEGER)');
    await expect(
      db.withTransactionAsync(async () => {
        await db.runAsync('INSERT INTO t VALUES (1)');
        await db.withTransactionAsync(async () => undefined);
      }),
    ).rejects.toMatchObject({ code: 'sqlite' });
    expect(await db.getAllAsync('SELECT * FROM t')).toEqual([]);
  });
});

describe('migrations', () => {
  it('apply 1 to 12 on a fresh copy, once', async () => {
    await freshSession();
    await runMigrations(db);
    expect(await versions()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    const applied = await db.getAllAsync<{ applied_at: string }>('SELECT applied_at FROM migrations');
    expect(applied.every((r) => /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(r.applied_at))).toBe(true);
    const before = await db.getAllAsync('SELECT * FROM migrations ORDER BY version');
    await runMigrations(db);
    expect(await db.getAllAsync('SELECT * FROM migrations ORDER BY version')).toEqual(before);
    const triggers = await db.getAllAsync<{ name: string }>(
      "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync_rev_%' ORDER BY name",
    );
    expect(triggers).toHaveLength(21);
    const columns = (table: string) => db.getAllAsync<{ name: string }>(`SELECT name FROM pragma_table_info('${table}')`);
    expect((await columns('messages')).map((c) => c.name)).toContain('transcript_encrypted');
    expect((await columns('documents')).map((c) => c.name)).toContain('expires_on_encrypted');
    expect((await columns('credentials')).map((c) => c.name)).toContain('dedupe_key');
  });

  // Stored vault files depend on every name, type, default, key and index here.
  const T = (name: string) => `${name} TEXT`;
  const NN = (name: string, type = 'TEXT') => `${name} ${type} NOT NULL`;
  const ITEM = [T('id') + ' PK1', NN('vault_id')];
  const TIMES = [NN('created_at'), NN('updated_at')];
  const SCHEMA: Record<string, string[]> = {
    vaults: [
      T('id') + ' PK1',
      NN('name'),
      ...TIMES,
      NN('salt'),
      NN('wrapped_dek'),
      NN('verification_token'),
      NN('biometric_enabled', 'INTEGER') + ' DEFAULT 0',
    ],
    credentials: [...ITEM, NN('label'), NN('category'), NN('encrypted_data'), ...TIMES, T('dedupe_key')],
    documents: [
      ...ITEM,
      NN('label'),
      NN('category'),
      NN('file_name'),
      NN('file_type'),
      NN('file_size', 'INTEGER'),
      NN('encrypted_file_path'),
      T('notes_encrypted'),
      ...TIMES,
      T('expires_on_encrypted'),
    ],
    notes: [...ITEM, NN('title'), NN('encrypted_body'), T('category'), ...TIMES],
    emergency_cards: [...ITEM, NN('encrypted_data'), ...TIMES],
    messages: [
      ...ITEM,
      NN('label'),
      T('recipient'),
      NN('category'),
      NN('media_type'),
      NN('file_name'),
      NN('file_type'),
      NN('file_size', 'INTEGER'),
      'duration INTEGER',
      NN('encrypted_file_path'),
      T('thumbnail_encrypted_path'),
      T('notes_encrypted'),
      ...TIMES,
      T('open_on_encrypted'),
      T('transcript_encrypted'),
    ],
    records: [...ITEM, NN('kind'), NN('label'), T('category'), NN('encrypted_data'), ...TIMES],
    executor_letters: [...ITEM, NN('encrypted_data'), ...TIMES],
    inbox_keys: [
      NN('vault_id') + ' PK1',
      NN('key_id') + ' PK2',
      NN('public_key'),
      NN('wrapped_private_key'),
      NN('created_at'),
      T('retired_at'),
    ],
    inbox_settings: [T('key') + ' PK1', NN('value')],
    inbox_tombstones: [NN('vault_id') + ' PK1', NN('key_id') + ' PK2', NN('item_tag') + ' PK3', NN('filed_at')],
    sync_vaults: [
      T('vault_id') + ' PK1',
      NN('device_id'),
      T('sync_id'),
      NN('enabled', 'INTEGER') + ' DEFAULT 0',
      NN('envelope_counter', 'INTEGER') + ' DEFAULT 0',
      T('clock'),
      T('folder_token'),
      T('folder_name'),
      T('last_sync_at'),
      T('last_full_sync_at'),
      NN('waiting', 'INTEGER') + ' DEFAULT 0',
      T('last_problem'),
    ],
    sync_items: [
      NN('vault_id') + ' PK1',
      NN('kind') + ' PK2',
      NN('item_id') + ' PK3',
      NN('rev'),
      NN('deleted', 'INTEGER') + ' DEFAULT 0',
    ],
    sync_bases: [NN('vault_id') + ' PK1', NN('peer_id') + ' PK2', NN('kind') + ' PK3', NN('item_id') + ' PK4', NN('rev')],
    sync_peers: [NN('vault_id') + ' PK1', NN('peer_id') + ' PK2', T('last_sync_at')],
    sync_conflicts: [
      NN('vault_id') + ' PK1',
      NN('kind') + ' PK2',
      NN('item_id') + ' PK3',
      NN('of_item_id'),
      T('row_json'),
      NN('created_at'),
    ],
    sync_published: [NN('vault_id') + ' PK1', NN('kind') + ' PK2', NN('item_id') + ' PK3', NN('rev')],
    sync_applying: ['one INTEGER PK1'],
    sync_direct_devices: [NN('vault_id') + ' PK1', NN('peer_id') + ' PK2', NN('name'), NN('first_sync_at'), NN('last_sync_at')],
    desktop_copies: [T('vault_id') + ' PK1', NN('manifest_hash'), NN('backup_created_at'), NN('imported_at')],
    migrations: ['version INTEGER PK1', NN('applied_at')],
  };
  const CASCADING = [
    'credentials',
    'documents',
    'notes',
    'emergency_cards',
    'messages',
    'records',
    'executor_letters',
    'inbox_keys',
    'inbox_tombstones',
    'sync_vaults',
    'sync_direct_devices',
    'desktop_copies',
  ];
  // [table, index, columns, unique]; automatic indexes of primary keys are left out.
  const INDEXES: [string, string, string[], number][] = [
    ['credentials', 'idx_credentials_vault_id', ['vault_id'], 0],
    ['credentials', 'idx_credentials_vault_dedupe', ['vault_id', 'dedupe_key'], 0],
    ['documents', 'idx_documents_vault_id', ['vault_id'], 0],
    ['notes', 'idx_notes_vault_id', ['vault_id'], 0],
    ['messages', 'idx_messages_vault_id', ['vault_id'], 0],
    ['records', 'idx_records_vault_kind', ['vault_id', 'kind'], 0],
    ['emergency_cards', 'sqlite_autoindex_emergency_cards_2', ['vault_id'], 1],
    ['executor_letters', 'sqlite_autoindex_executor_letters_2', ['vault_id'], 1],
  ];

  async function migratedWithDesktopTable(): Promise<void> {
    await freshSession();
    await runMigrations(db);
    await db.execAsync(DESKTOP_COPIES_TABLE);
  }

  it('build exactly the tables and columns the vault file holds', async () => {
    await migratedWithDesktopTable();
    const tables = await db.getAllAsync<{ name: string }>(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
    );
    expect(tables.map((t) => t.name)).toEqual(Object.keys(SCHEMA).sort());
    for (const [table, expected] of Object.entries(SCHEMA)) {
      const columns = await db.getAllAsync<{
        name: string;
        type: string;
        notnull: number;
        dflt_value: string | null;
        pk: number;
      }>('SELECT name, type, "notnull", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid', table);
      const shown = columns.map(
        (c) =>
          `${c.name} ${c.type}${c.notnull ? ' NOT NULL' : ''}${c.pk ? ` PK${c.pk}` : ''}${c.dflt_value !== null ? ` DEFAULT ${c.dflt_value}` : ''}`,
      );
      expect(shown, table).toEqual(expected);
      const keys = await db.getAllAsync('SELECT "from", "table", "to", on_delete FROM pragma_foreign_key_list(?)', table);
      expect(keys, table).toEqual(
        CASCADING.includes(table) ? [{ from: 'vault_id', table: 'vaults', to: 'id', on_delete: 'CASCADE' }] : [],
      );
    }
  });

  it('build the indexes and triggers in their order', async () => {
    await migratedWithDesktopTable();
    for (const [table, index, columns, unique] of INDEXES) {
      const listed = await db.getFirstAsync<{ unique: number }>(
        'SELECT "unique" FROM pragma_index_list(?) WHERE name = ?',
        table,
        index,
      );
      expect(listed, index).toEqual({ unique });
      const info = await db.getAllAsync<{ name: string }>('SELECT name FROM pragma_index_info(?) ORDER BY seqno', index);
      expect(
        info.map((c) => c.name),
        index,
      ).toEqual(columns);
    }
    const named = await db.getAllAsync<{ name: string }>(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name",
    );
    expect(named.map((i) => i.name)).toEqual(
      INDEXES.map(([, i]) => i)
        .filter((i) => !i.startsWith('sqlite_'))
        .sort(),
    );
    const triggers = await db.getAllAsync<{ name: string; tbl_name: string }>(
      "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY rowid",
    );
    const tables = ['credentials', 'notes', 'documents', 'messages', 'records', 'emergency_cards', 'executor_letters'];
    expect(triggers).toEqual([
      { name: 'sync_vault_created', tbl_name: 'vaults' },
      { name: 'sync_vault_deleted', tbl_name: 'vaults' },
      ...tables.flatMap((t) => ['insert', 'update', 'delete'].map((e) => ({ name: `sync_rev_${t}_${e}`, tbl_name: t }))),
    ]);
  });

  it('a failure at 11 leaves 1 to 10 applied and reaches the caller', async () => {
    await freshSession();
    // A view under the name of a sync table makes migration 11 fail when it empties that table.
    await db.execAsync('CREATE VIEW sync_applying AS SELECT 1 AS one');
    await expect(runMigrations(db)).rejects.toMatchObject({ code: 'sqlite' });
    expect(await versions()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(await db.getFirstAsync("SELECT name FROM sqlite_master WHERE name = 'sync_vaults'")).toBeNull();
  });

  it('give existing vaults a sync row with a fresh device id and sync off', async () => {
    await twoVaultsAtVersion10();
    await runMigrations(db);
    const rows = await db.getAllAsync<{ vault_id: string; device_id: string; enabled: number; clock: null }>(
      'SELECT vault_id, device_id, enabled, clock FROM sync_vaults ORDER BY vault_id',
    );
    expect(rows.map((r) => r.vault_id)).toEqual(['v1', 'v2']);
    for (const r of rows) {
      expect(r.device_id).toMatch(/^[0-9a-f]{32}$/);
      expect(r.enabled).toBe(0);
      expect(r.clock).toBeNull();
    }
    expect(rows[0]!.device_id).not.toBe(rows[1]!.device_id);
  });

  it('migration 11 keeps a device id a vault already has and empties a leftover applying mark', async () => {
    const MIGRATIONS = await twoVaultsAtVersion10();
    // Sync tables left by a copy whose version 11 was never recorded.
    for (const table of ['sync_vaults', 'sync_applying']) {
      await db.execAsync(new RegExp(`CREATE TABLE IF NOT EXISTS ${table} \\([^;]*\\);`).exec(MIGRATIONS[10]!.up)![0]);
    }
    const kept = 'a'.repeat(32);
    await db.runAsync('INSERT INTO sync_vaults (vault_id, device_id, enabled) VALUES (?, ?, 1)', 'v1', kept);
    await db.runAsync('INSERT INTO sync_applying (one) VALUES (1)');
    await runMigrations(db);
    const rows = await db.getAllAsync<{ vault_id: string; device_id: string; enabled: number }>(
      'SELECT vault_id, device_id, enabled FROM sync_vaults ORDER BY vault_id',
    );
    expect(rows[0]).toEqual({ vault_id: 'v1', device_id: kept, enabled: 1 });
    expect(rows[1]).toMatchObject({ vault_id: 'v2', enabled: 0, device_id: expect.stringMatching(/^[0-9a-f]{32}$/) });
    expect(await db.getAllAsync('SELECT * FROM sync_applying')).toEqual([]);
  });
});

describe('revision triggers', () => {
  const HOUR = 3600000;

  async function syncedVault(): Promise<string> {
    await freshSession();
    await runMigrations(db);
    await insertRow(db, 'vaults', VAULT);
    await db.runAsync('UPDATE sync_vaults SET enabled = 1 WHERE vault_id = ?', 'v1');
    const row = await db.getFirstAsync<{ device_id: string }>('SELECT device_id FROM sync_vaults');
    return row!.device_id;
  }

  async function clock(): Promise<{ ms: number; counter: number; device: string } | null> {
    const row = await db.getFirstAsync<{ clock: string | null }>("SELECT clock FROM sync_vaults WHERE vault_id = 'v1'");
    if (!row?.clock) return null;
    return { ms: Number(row.clock.slice(0, 13)), counter: Number(row.clock.slice(14, 24)), device: row.clock.slice(25) };
  }

  async function setClock(ms: number, counter: number, device: string) {
    const text = `${String(ms).padStart(13, '0')}-${String(counter).padStart(10, '0')}-${device}`;
    await db.runAsync("UPDATE sync_vaults SET clock = ? WHERE vault_id = 'v1'", text);
  }

  it('ticks the clock and records the item; two changes in one statement count up', async () => {
    const device = await syncedVault();
    const before = Date.now();
    await insertRow(db, 'credentials', credential('c1'));
    const first = await clock();
    expect(first!.counter).toBe(0);
    expect(first!.device).toBe(device);
    expect(first!.ms).toBeGreaterThanOrEqual(before - 1000);
    expect(first!.ms).toBeLessThanOrEqual(Date.now() + 1000);
    const item = await db.getFirstAsync<{ rev: string; deleted: number }>(
      "SELECT rev, deleted FROM sync_items WHERE vault_id = 'v1' AND kind = 'credentials' AND item_id = 'c1'",
    );
    expect(item!.deleted).toBe(0);
    expect(item!.rev).toMatch(/^\d{13}-0000000000-[0-9a-f]{32}$/);
    await setClock(first!.ms + HOUR, 0, device); // keep the next statement's now from passing it
    await db.runAsync("UPDATE credentials SET label = label || '!' WHERE vault_id = 'v1'");
    await db.runAsync(
      "INSERT INTO credentials (id, vault_id, label, category, encrypted_data, created_at, updated_at) SELECT 'c2', 'v1', 'a', 'c', 'x', 't', 't' UNION ALL SELECT 'c3', 'v1', 'a', 'c', 'x', 't', 't'",
    );
    const after = await clock();
    expect(after).toEqual({ ms: first!.ms + HOUR, counter: 3, device });
    const revs = await db.getAllAsync<{ item_id: string; rev: string }>(
      "SELECT item_id, rev FROM sync_items WHERE kind = 'credentials' ORDER BY item_id",
    );
    expect(revs.map((r) => [r.item_id, Number(r.rev.slice(14, 24))])).toEqual([
      ['c1', 1],
      ['c2', 2],
      ['c3', 3],
    ]);
  });

  it.each([
    ['1 hour ahead keeps its milliseconds and counts up', HOUR, true],
    ['25 hours ahead falls back to now', 25 * HOUR, false],
  ])('a clock %s', async (_n, ahead, kept) => {
    const device = await syncedVault();
    const target = Date.now() + ahead;
    await setClock(target, 7, device);
    await insertRow(db, 'notes', {
      id: 'n1',
      vault_id: 'v1',
      title: 't',
      encrypted_body: 'b',
      created_at: 't',
      updated_at: 't',
    });
    const c = await clock();
    if (kept) expect(c).toEqual({ ms: target, counter: 8, device });
    else {
      expect(c!.counter).toBe(0);
      expect(Math.abs(c!.ms - Date.now())).toBeLessThan(60000);
    }
  });

  it('singleton kinds record "singleton", and deletes record deleted 1', async () => {
    await syncedVault();
    for (const table of ['emergency_cards', 'executor_letters']) {
      await insertRow(db, table, { id: `${table}-1`, vault_id: 'v1', encrypted_data: 'x', created_at: 't', updated_at: 't' });
      await db.runAsync(`DELETE FROM ${table} WHERE vault_id = 'v1'`);
      const now = await db.getFirstAsync<{ clock: string }>("SELECT clock FROM sync_vaults WHERE vault_id = 'v1'");
      expect(await db.getAllAsync('SELECT vault_id, item_id, rev, deleted FROM sync_items WHERE kind = ?', table)).toEqual([
        { vault_id: 'v1', item_id: 'singleton', rev: now!.clock, deleted: 1 },
      ]);
    }
  });

  it('stay silent while applying, when sync is off, and on other vaults', async () => {
    await syncedVault();
    await insertRow(db, 'vaults', { ...VAULT, id: 'v2' });
    await db.runAsync('INSERT INTO sync_applying (one) VALUES (1)');
    await insertRow(db, 'credentials', credential('c1'));
    expect(await clock()).toBeNull();
    await db.runAsync('DELETE FROM sync_applying');
    await insertRow(db, 'credentials', credential('c2', 'v2'));
    expect(await db.getAllAsync('SELECT * FROM sync_items')).toEqual([]);
    await expect(db.runAsync('INSERT INTO sync_applying (one) VALUES (2)')).rejects.toMatchObject({ code: 'sqlite' });
  });

  it('deleting a vault removes its rows by cascade and by trigger', async () => {
    await syncedVault();
    await insertRow(db, 'credentials', credential('c1'));
    await insertRow(db, 'emergency_cards', { id: 'e1', vault_id: 'v1', encrypted_data: 'x', created_at: 't', updated_at: 't' });
    await db.runAsync("INSERT INTO sync_peers (vault_id, peer_id) VALUES ('v1', 'p')");
    await db.runAsync("INSERT INTO sync_bases VALUES ('v1', 'p', 'credentials', 'c1', 'r')");
    await db.runAsync("INSERT INTO sync_published VALUES ('v1', 'credentials', 'c1', 'r')");
    await db.runAsync(
      "INSERT INTO sync_conflicts (vault_id, kind, item_id, of_item_id, created_at) VALUES ('v1', 'notes', 'a', 'b', 't')",
    );
    await db.runAsync("INSERT INTO sync_direct_devices VALUES ('v1', 'p', 'Phone', 't', 't')");
    await db.runAsync(
      "INSERT INTO inbox_keys (vault_id, key_id, public_key, wrapped_private_key, created_at) VALUES ('v1', 'k', 'p', 'w', 't')",
    );
    await db.runAsync("INSERT INTO inbox_tombstones VALUES ('v1', 'k', 'tag', 't')");
    const times = { vault_id: 'v1', created_at: 't', updated_at: 't' };
    const file = {
      ...times,
      label: 'l',
      category: 'c',
      file_name: 'f',
      file_type: 'x/y',
      file_size: 1,
      encrypted_file_path: 'e',
    };
    await insertRow(db, 'documents', { ...file, id: 'd1' });
    await insertRow(db, 'messages', { ...file, id: 'm1', media_type: 'audio' });
    await insertRow(db, 'notes', { ...times, id: 'n1', title: 't', encrypted_body: 'b' });
    await insertRow(db, 'records', { ...times, id: 'r1', kind: 'seed_phrase', label: 'l', encrypted_data: 'x' });
    await insertRow(db, 'executor_letters', { ...times, id: 'x1', encrypted_data: 'x' });
    await db.execAsync(DESKTOP_COPIES_TABLE);
    await db.runAsync("INSERT INTO desktop_copies VALUES ('v1', 'h', 't', 't')");
    // A second vault keeps everything of its own.
    await insertRow(db, 'vaults', { ...VAULT, id: 'v2' });
    await db.runAsync("UPDATE sync_vaults SET enabled = 1 WHERE vault_id = 'v2'");
    await insertRow(db, 'credentials', credential('c2', 'v2'));
    await db.runAsync("DELETE FROM vaults WHERE id = 'v1'");
    expect(await db.getAllAsync('SELECT vault_id, item_id FROM sync_items')).toEqual([{ vault_id: 'v2', item_id: 'c2' }]);
    expect(await db.getAllAsync('SELECT id FROM credentials')).toEqual([{ id: 'c2' }]);
    await db.runAsync("DELETE FROM vaults WHERE id = 'v2'");
    for (const table of [
      'credentials',
      'documents',
      'messages',
      'notes',
      'records',
      'executor_letters',
      'inbox_tombstones',
      'desktop_copies',
      'emergency_cards',
      'sync_vaults',
      'sync_items',
      'sync_bases',
      'sync_peers',
      'sync_conflicts',
      'sync_published',
      'sync_direct_devices',
      'inbox_keys',
    ]) {
      expect(await db.getAllAsync(`SELECT * FROM ${table}`), table).toEqual([]);
    }
  });

  it('the schema refuses an unknown record kind and a second card or letter', async () => {
    await syncedVault();
    const record = {
      id: 'r1',
      vault_id: 'v1',
      kind: 'pet_care',
      label: 'l',
      encrypted_data: 'x',
      created_at: 't',
      updated_at: 't',
    };
    await insertRow(db, 'records', record);
    await expect(insertRow(db, 'records', { ...record, id: 'r2', kind: 'pets' })).rejects.toMatchObject({
      code: 'sqlite',
      message: expect.stringContaining('CHECK constraint failed'),
    });
    for (const table of ['emergency_cards', 'executor_letters']) {
      const row = { id: `${table}-a`, vault_id: 'v1', encrypted_data: 'x', created_at: 't', updated_at: 't' };
      await insertRow(db, table, row);
      await expect(insertRow(db, table, { ...row, id: `${table}-b` })).rejects.toMatchObject({
        message: expect.stringContaining('UNIQUE constraint failed'),
      });
    }
  });
});
