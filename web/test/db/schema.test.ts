// The schema a database really has after the migrations, read back from
// SQLite, against the column list every writer takes its names from.

import { afterEach, describe, expect, it } from 'vitest';
import { DesktopDatabase, desktopImportCommands } from '../../src/db/database';
import { DESKTOP_COPIES_TABLE, MIGRATIONS, runMigrations } from '../../src/db/migrations';
import {
  columnSpecs,
  deleteSql,
  insertInto,
  insertSql,
  rowValues,
  selectList,
  selectRow,
  selectSql,
  TABLE_NAMES,
  TABLES,
  updateSql,
  wholeRow,
  type ColumnOf,
  type ColumnSpec,
  type Condition,
  type Conditions,
  type NewValue,
  type OnClash,
  type TableName,
  type TableSpec,
} from '../../src/db/tables';
import { useTestHost } from '../harness/testHost';

useTestHost();
const db = new DesktopDatabase();

afterEach(async () => {
  await desktopImportCommands.abort();
});

interface TableInfo {
  name: string;
  type: string;
  notnull: number;
  dflt_value: string | null;
  pk: number;
}

interface ForeignKey {
  from: string;
  table: string;
  to: string;
  on_delete: string;
}

/** What SQLite reports for the listed columns: added columns come last, in the order they were added. */
function expectedInfo(table: TableName): TableInfo[] {
  const specs = columnSpecs(table);
  const made = specs.filter((c) => c.added === undefined);
  const added = specs.filter((c) => c.added !== undefined).sort((a, b) => a.added! - b.added!);
  const key = (TABLES[table] as TableSpec).primaryKey;
  return [...made, ...added].map((c: ColumnSpec) => ({
    name: c.name,
    type: c.type,
    notnull: c.notNull ? 1 : 0,
    dflt_value: c.default ?? null,
    pk: key ? key.indexOf(c.name) + 1 : c.primaryKey ? 1 : 0,
  }));
}

function expectedForeignKeys(table: TableName): ForeignKey[] {
  return columnSpecs(table)
    .filter((c) => c.references !== undefined)
    .map((c) => {
      const [, to, column, onDelete] = /^(\w+)\((\w+)\) ON DELETE (\w+)$/.exec(c.references!)!;
      return { from: c.name, table: to!, to: column!, on_delete: onDelete! };
    });
}

async function schemaOf(table: string) {
  const info = await db.getAllAsync<TableInfo>(`SELECT name, type, "notnull", dflt_value, pk FROM pragma_table_info(?)`, table);
  const keys = await db.getAllAsync<ForeignKey>(
    `SELECT "from", "table", "to", on_delete FROM pragma_foreign_key_list(?) ORDER BY "from"`,
    table,
  );
  const unique = await db.getAllAsync<{ name: string }>(
    `SELECT ii.name FROM pragma_index_list(?) il, pragma_index_info(il.name) ii WHERE il.origin = 'u' ORDER BY ii.name`,
    table,
  );
  const made = await db.getFirstAsync<{ sql: string }>("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", table);
  return { info, keys, unique: unique.map((u) => u.name), sql: made?.sql ?? '' };
}

/** A copy an older program left at this version, then brought up to date. */
async function copyFrom(version: number): Promise<void> {
  await desktopImportCommands.abort();
  await desktopImportCommands.begin(null);
  await db.execAsync('CREATE TABLE migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)');
  for (const m of MIGRATIONS.slice(0, version)) {
    await db.execAsync(m.up);
    await db.runAsync('INSERT INTO migrations VALUES (?, ?)', m.version, 'x');
  }
  await runMigrations(db);
  await db.execAsync(DESKTOP_COPIES_TABLE);
}

describe('the migrated schema is the column list', () => {
  it.each([
    ['a fresh copy', 0],
    ['a copy from before any column was added', 3],
    ['a copy from before the sync tables', 10],
  ])('%s', async (_n, version) => {
    await copyFrom(version);
    const stored = await db.getAllAsync<{ name: string }>(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
    );
    expect(stored.map((t) => t.name)).toEqual([...TABLE_NAMES].sort());
    for (const table of TABLE_NAMES) {
      const got = await schemaOf(table);
      expect(got.info, table).toEqual(expectedInfo(table));
      expect(got.keys, table).toEqual(expectedForeignKeys(table).sort((a, b) => a.from.localeCompare(b.from)));
      const unique = columnSpecs(table).filter((c) => c.unique);
      expect(got.unique, table).toEqual(unique.map((c) => c.name).sort());
      for (const c of columnSpecs(table)) if (c.check) expect(got.sql, `${table}.${c.name}`).toContain(`CHECK (${c.check})`);
    }
  });
});

const VAULT = 'vault-1';

/** A value for every column that its type and checks accept; `n` changes every one outside the key. */
function rowOf<T extends TableName>(table: T, n: number): Record<ColumnOf<T>, string | number> {
  const shape = TABLES[table] as TableSpec;
  const inKey = (c: ColumnSpec) => c.primaryKey === true || (shape.primaryKey ?? []).includes(c.name);
  return Object.fromEntries(
    columnSpecs(table).map((c, i) => {
      if (c.name === 'vault_id' || (table === 'vaults' && c.name === 'id')) return [c.name, VAULT];
      if (c.check !== undefined) return [c.name, c.type === 'INTEGER' ? 1 : 'seed_phrase'];
      const k = inKey(c) ? 0 : n;
      return [c.name, c.type === 'INTEGER' ? 100 * k + i : `${table}.${c.name}.${k}`];
    }),
  ) as Record<ColumnOf<T>, string | number>;
}

async function freshCopy(): Promise<void> {
  await copyFrom(0);
  await db.runAsync(insertSql('vaults'), rowValues('vaults', rowOf('vaults', 1)));
}

async function stored(table: TableName): Promise<unknown[]> {
  return db.getAllAsync(`SELECT ${selectList(table)} FROM ${table} ORDER BY rowid`);
}

describe('whole rows written from the column list', () => {
  it('read back as written, value by value, in every table', async () => {
    await freshCopy();
    for (const table of TABLE_NAMES) {
      if (table === 'vaults') continue;
      await db.execAsync(`DELETE FROM ${table}`);
      await db.runAsync(insertSql(table), rowValues(table, rowOf(table, 1)));
      expect(await stored(table), table).toEqual([rowOf(table, 1)]);
    }
  });

  it.each<[string, OnClash | undefined, number]>([
    ['a plain insert of a stored key fails', undefined, 0],
    ['OR IGNORE keeps the stored row', 'IGNORE', 1],
    ['OR REPLACE keeps the new row', 'REPLACE', 2],
  ])('%s', async (_n, onClash, kept) => {
    await freshCopy();
    const tables = ['sync_items', 'sync_bases', 'sync_peers', 'sync_conflicts', 'desktop_copies'] as const;
    for (const table of tables) {
      await db.runAsync(insertSql(table), rowValues(table, rowOf(table, 1)));
      const again = db.runAsync(insertSql(table, wholeRow(table), onClash), rowValues(table, rowOf(table, 2)));
      if (kept === 0) await expect(again, table).rejects.toThrow(/UNIQUE constraint failed/);
      else await again;
      expect(await stored(table), table).toEqual([rowOf(table, kept === 0 ? 1 : kept)]);
    }
  });

  it('several rows in one statement, each from its own values', async () => {
    await freshCopy();
    const rows = [1, 2, 3].map((n) => ({ ...rowOf('sync_bases', n), item_id: `item-${n}` }));
    await db.runAsync(
      insertSql('sync_bases', wholeRow('sync_bases'), undefined, rows.length),
      rows.flatMap((r) => rowValues('sync_bases', r)),
    );
    expect(await stored('sync_bases')).toEqual(rows);
  });

  // Bound values stand wherever their column is in the list, whatever order the sources were given in.
  it.each([
    [
      'bound first, then text',
      { rev: { bind: 'rev-b' }, kind: { bind: 'kind-b' }, vault_id: `'${VAULT}'`, item_id: "'item-t'", deleted: '1' },
    ],
    [
      'text around a bound value',
      { deleted: { bind: 0 }, rev: "'rev-t'", item_id: { bind: 'item-b' }, kind: "'kind-t'", vault_id: { bind: VAULT } },
    ],
    [
      'all bound',
      { item_id: { bind: 'i' }, deleted: { bind: 1 }, vault_id: { bind: VAULT }, rev: { bind: 'r' }, kind: { bind: 'k' } },
    ],
  ])('a SELECT of a whole row: %s', async (_n, sources) => {
    await freshCopy();
    const source = selectRow('sync_items', sources);
    await db.runAsync(`${insertInto('sync_items')} SELECT ${source.list}`, source.params);
    const expected = Object.fromEntries(
      Object.entries(sources).map(([c, s]) => [c, typeof s === 'string' ? (/^'(.*)'$/.exec(s)?.[1] ?? Number(s)) : s.bind]),
    );
    expect(await stored('sync_items')).toEqual([expected]);
  });
});

describe('statements whose columns come from the column list', () => {
  // Four items of one vault: kinds a, b, a, b; revisions r1 to r4; the last two deleted.
  const ITEMS = [1, 2, 3, 4].map((n) => ({
    vault_id: VAULT,
    kind: n % 2 ? 'a' : 'b',
    item_id: `i${n}`,
    rev: `r${n}`,
    deleted: n > 2 ? 1 : 0,
  }));

  async function storeItems(): Promise<void> {
    await freshCopy();
    await db.runAsync(insertSql('sync_items', wholeRow('sync_items'), undefined, ITEMS.length), [
      ...ITEMS.flatMap((r) => rowValues('sync_items', r)),
    ]);
  }

  const ids = (rows: { item_id: string }[]) => rows.map((r) => r.item_id);

  it.each<[string, Condition<'sync_items'>[], unknown[], ColumnOf<'sync_items'> | 'rev DESC' | undefined, string[]]>([
    ['no condition reads every row', [], [], 'rev', ['i1', 'i2', 'i3', 'i4']],
    ['equal to each bound value', ['vault_id', 'kind'], [VAULT, 'a'], 'rev', ['i1', 'i3']],
    ['a comparison with a bound value', ['rev >= ?'], ['r3'], 'rev', ['i3', 'i4']],
    ['a list of bound values, newest first', ['kind', 'item_id IN (?, ?, ?)'], ['b', 'i1', 'i2', 'i4'], 'rev DESC', ['i4', 'i2']],
    ['no row meets them all', ['kind', 'deleted'], ['a', 2], undefined, []],
  ])('selectSql: %s', async (_n, where, params, orderBy, expected) => {
    await storeItems();
    const rows = await db.getAllAsync<{ item_id: string }>(selectSql('sync_items', ['item_id'], where, orderBy), params);
    expect(ids(rows)).toEqual(expected);
  });

  it('selectSql: every column with *', async () => {
    await storeItems();
    expect(await db.getAllAsync(selectSql('sync_items', '*', ['item_id']), 'i2')).toEqual([ITEMS[1]]);
  });

  it.each<[string, Partial<Record<ColumnOf<'sync_vaults'>, NewValue>>, Conditions<'sync_vaults'>, unknown[], object]>([
    [
      'bound values in the order given',
      { folder_name: '?', folder_token: '?' },
      ['vault_id'],
      ['n', 't', VAULT],
      { folder_name: 'n', folder_token: 't' },
    ],
    [
      'NULL and numbers as written',
      { sync_id: null, enabled: 1, waiting: 0 },
      ['vault_id'],
      [VAULT],
      { sync_id: null, enabled: 1, waiting: 0 },
    ],
    [
      'only while a comparison holds',
      { envelope_counter: '?' },
      ['vault_id', 'envelope_counter < ?'],
      [5, VAULT, 5],
      { envelope_counter: 7 },
    ],
    ['nothing when a condition fails', { waiting: 9 }, ['vault_id', 'device_id'], [VAULT, 'another'], { waiting: 3 }],
  ])('updateSql: %s', async (_n, set, where, params, expected) => {
    await freshCopy();
    await db.runAsync(
      'UPDATE sync_vaults SET device_id = ?, sync_id = ?, enabled = 0, envelope_counter = 7, waiting = 3 WHERE vault_id = ?',
      'device',
      'sync',
      VAULT,
    );
    await db.runAsync(updateSql('sync_vaults', set, where), params);
    expect(await db.getFirstAsync(selectSql('sync_vaults', '*', ['vault_id']), VAULT)).toMatchObject(expected);
  });

  it.each<[string, Conditions<'sync_items'>, unknown[], string[]]>([
    ['the rows equal to every bound value', ['vault_id', 'deleted'], [VAULT, 1], ['i1', 'i2']],
    ['the rows below a bound value', ['rev < ?'], ['r2'], ['i2', 'i3', 'i4']],
    ['no row when none meets them', ['item_id'], ['i9'], ['i1', 'i2', 'i3', 'i4']],
  ])('deleteSql: %s', async (_n, where, params, kept) => {
    await storeItems();
    await db.runAsync(deleteSql('sync_items', where), params);
    expect(ids(await db.getAllAsync(selectSql('sync_items', ['item_id'], [], 'item_id')))).toEqual(kept);
  });
});
