// The schema a database really has after the migrations, read back from
// SQLite, against the column list every writer takes its names from.

import { afterEach, describe, expect, it } from 'vitest';
import { DesktopDatabase, desktopImportCommands } from '../../src/db/database';
import { DESKTOP_COPIES_TABLE, MIGRATIONS, runMigrations } from '../../src/db/migrations';
import { columnSpecs, TABLE_NAMES, TABLES, type ColumnSpec, type TableName, type TableSpec } from '../../src/db/tables';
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
