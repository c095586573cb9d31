// Every stored table and its columns, in the order writers list them. The
// schema's CREATE TABLE and ADD COLUMN steps, whole rows and column lists take
// their column names from here, and so, through the helpers at the end, do
// the columns a statement reads, sets, matches and orders by, each checked
// against this list by type. Only SQL that works with a column's value names
// it in its own text: the migrations' fixed steps and the revision triggers
// (migrations.ts, syncTriggers.ts), the sync apply's statements over its
// group table and its upserts (sync/applyGroup.ts, sync/upsert.ts), and a
// select item worked out from columns (the message list's has_thumbnail,
// the apply's rows of this vault).
//
// Databases already ran the CREATE TABLE of each table as first made: a new
// column carries `added` with the version whose migration adds it, or the
// old CREATE TABLE text (and so the schema of new databases) would change.

export interface ColumnSpec {
  readonly name: string;
  readonly type: 'TEXT' | 'INTEGER';
  readonly primaryKey?: true;
  readonly notNull?: true;
  readonly unique?: true;
  readonly default?: string;
  readonly references?: string;
  readonly check?: string;
  /** The schema version whose ADD COLUMN brought it; without it, it came with the table. */
  readonly added?: number;
  /** A value that is the ciphertext of what it says, a stored file, or one recomputed from other columns. */
  readonly holds?: 'encrypted' | 'file' | 'derived';
}

export interface TableSpec {
  readonly columns: readonly ColumnSpec[];
  /** A key of several columns, written after them. */
  readonly primaryKey?: readonly string[];
}

const ID = { name: 'id', type: 'TEXT', primaryKey: true } as const;
const VAULT_ID = { name: 'vault_id', type: 'TEXT', notNull: true, references: 'vaults(id) ON DELETE CASCADE' } as const;
const OWN_VAULT_ID = { name: 'vault_id', type: 'TEXT', notNull: true } as const;
const TEXT = <N extends string>(name: N) => ({ name, type: 'TEXT', notNull: true }) as const;
const CREATED_AT = TEXT('created_at');
const UPDATED_AT = TEXT('updated_at');

/** The emergency card and the executor letter: one encrypted row per vault. */
const ONE_ROW_PER_VAULT = {
  columns: [
    ID,
    { ...VAULT_ID, unique: true },
    { name: 'encrypted_data', type: 'TEXT', notNull: true, holds: 'encrypted' },
    CREATED_AT,
    UPDATED_AT,
  ],
} as const;

export const TABLES = {
  vaults: {
    columns: [
      ID,
      TEXT('name'),
      CREATED_AT,
      UPDATED_AT,
      TEXT('salt'),
      TEXT('wrapped_dek'),
      TEXT('verification_token'),
      { name: 'biometric_enabled', type: 'INTEGER', notNull: true, default: '0' },
    ],
  },
  credentials: {
    columns: [
      ID,
      VAULT_ID,
      TEXT('label'),
      TEXT('category'),
      { name: 'encrypted_data', type: 'TEXT', notNull: true, holds: 'encrypted' },
      { name: 'dedupe_key', type: 'TEXT', added: 4, holds: 'derived' },
      CREATED_AT,
      UPDATED_AT,
    ],
  },
  documents: {
    columns: [
      ID,
      VAULT_ID,
      TEXT('label'),
      TEXT('category'),
      TEXT('file_name'),
      TEXT('file_type'),
      { name: 'file_size', type: 'INTEGER', notNull: true },
      { name: 'encrypted_file_path', type: 'TEXT', notNull: true, holds: 'file' },
      { name: 'notes_encrypted', type: 'TEXT', holds: 'encrypted' },
      { name: 'expires_on_encrypted', type: 'TEXT', added: 8, holds: 'encrypted' },
      CREATED_AT,
      UPDATED_AT,
    ],
  },
  notes: {
    columns: [
      ID,
      VAULT_ID,
      TEXT('title'),
      { name: 'encrypted_body', type: 'TEXT', notNull: true, holds: 'encrypted' },
      { name: 'category', type: 'TEXT' },
      CREATED_AT,
      UPDATED_AT,
    ],
  },
  emergency_cards: ONE_ROW_PER_VAULT,
  messages: {
    columns: [
      ID,
      VAULT_ID,
      TEXT('label'),
      { name: 'recipient', type: 'TEXT' },
      TEXT('category'),
      TEXT('media_type'),
      TEXT('file_name'),
      TEXT('file_type'),
      { name: 'file_size', type: 'INTEGER', notNull: true },
      { name: 'duration', type: 'INTEGER' },
      { name: 'encrypted_file_path', type: 'TEXT', notNull: true, holds: 'file' },
      { name: 'thumbnail_encrypted_path', type: 'TEXT', holds: 'file' },
      { name: 'notes_encrypted', type: 'TEXT', holds: 'encrypted' },
      { name: 'open_on_encrypted', type: 'TEXT', added: 5, holds: 'encrypted' },
      { name: 'transcript_encrypted', type: 'TEXT', added: 10, holds: 'encrypted' },
      CREATED_AT,
      UPDATED_AT,
    ],
  },
  records: {
    columns: [
      ID,
      VAULT_ID,
      {
        name: 'kind',
        type: 'TEXT',
        notNull: true,
        // Fixed as first written: a database keeps the check it was made with.
        check: "kind IN ('seed_phrase', 'subscription', 'professional_contact', 'asset_location', 'final_wishes', 'pet_care')",
      },
      TEXT('label'),
      { name: 'category', type: 'TEXT' },
      { name: 'encrypted_data', type: 'TEXT', notNull: true, holds: 'encrypted' },
      CREATED_AT,
      UPDATED_AT,
    ],
  },
  executor_letters: ONE_ROW_PER_VAULT,
  inbox_keys: {
    columns: [
      VAULT_ID,
      TEXT('key_id'),
      TEXT('public_key'),
      TEXT('wrapped_private_key'),
      CREATED_AT,
      { name: 'retired_at', type: 'TEXT' },
    ],
    primaryKey: ['vault_id', 'key_id'],
  },
  inbox_settings: {
    columns: [{ name: 'key', type: 'TEXT', primaryKey: true }, TEXT('value')],
  },
  inbox_tombstones: {
    columns: [VAULT_ID, TEXT('key_id'), TEXT('item_tag'), TEXT('filed_at')],
    primaryKey: ['vault_id', 'key_id', 'item_tag'],
  },
  sync_vaults: {
    columns: [
      { name: 'vault_id', type: 'TEXT', primaryKey: true, references: 'vaults(id) ON DELETE CASCADE' },
      TEXT('device_id'),
      { name: 'sync_id', type: 'TEXT' },
      { name: 'enabled', type: 'INTEGER', notNull: true, default: '0' },
      { name: 'envelope_counter', type: 'INTEGER', notNull: true, default: '0' },
      { name: 'clock', type: 'TEXT' },
      { name: 'folder_token', type: 'TEXT' },
      { name: 'folder_name', type: 'TEXT' },
      { name: 'last_sync_at', type: 'TEXT' },
      { name: 'last_full_sync_at', type: 'TEXT' },
      { name: 'waiting', type: 'INTEGER', notNull: true, default: '0' },
      { name: 'last_problem', type: 'TEXT' },
    ],
  },
  sync_items: {
    columns: [
      OWN_VAULT_ID,
      TEXT('kind'),
      TEXT('item_id'),
      TEXT('rev'),
      { name: 'deleted', type: 'INTEGER', notNull: true, default: '0' },
    ],
    primaryKey: ['vault_id', 'kind', 'item_id'],
  },
  sync_bases: {
    columns: [OWN_VAULT_ID, TEXT('peer_id'), TEXT('kind'), TEXT('item_id'), TEXT('rev')],
    primaryKey: ['vault_id', 'peer_id', 'kind', 'item_id'],
  },
  sync_peers: {
    columns: [OWN_VAULT_ID, TEXT('peer_id'), { name: 'last_sync_at', type: 'TEXT' }],
    primaryKey: ['vault_id', 'peer_id'],
  },
  sync_conflicts: {
    columns: [OWN_VAULT_ID, TEXT('kind'), TEXT('item_id'), TEXT('of_item_id'), { name: 'row_json', type: 'TEXT' }, CREATED_AT],
    primaryKey: ['vault_id', 'kind', 'item_id'],
  },
  sync_published: {
    columns: [OWN_VAULT_ID, TEXT('kind'), TEXT('item_id'), TEXT('rev')],
    primaryKey: ['vault_id', 'kind', 'item_id'],
  },
  sync_applying: {
    columns: [{ name: 'one', type: 'INTEGER', primaryKey: true, check: 'one = 1' }],
  },
  sync_direct_devices: {
    columns: [VAULT_ID, TEXT('peer_id'), TEXT('name'), TEXT('first_sync_at'), TEXT('last_sync_at')],
    primaryKey: ['vault_id', 'peer_id'],
  },
  desktop_copies: {
    columns: [
      { name: 'vault_id', type: 'TEXT', primaryKey: true, references: 'vaults(id) ON DELETE CASCADE' },
      TEXT('manifest_hash'),
      TEXT('backup_created_at'),
      TEXT('imported_at'),
    ],
  },
  migrations: {
    columns: [
      { name: 'version', type: 'INTEGER', primaryKey: true },
      { name: 'applied_at', type: 'TEXT', notNull: true },
    ],
  },
} as const satisfies Record<string, TableSpec>;

export type TableName = keyof typeof TABLES;
export type ColumnOf<T extends TableName> = (typeof TABLES)[T]['columns'][number]['name'];
export type Holds = NonNullable<ColumnSpec['holds']>;

export const TABLE_NAMES = Object.keys(TABLES) as TableName[];

export function columnSpecs(table: TableName): readonly ColumnSpec[] {
  return (TABLES[table] as TableSpec).columns;
}

/** The table's column names in list order, only those `keep` accepts. */
export function columnNames<T extends TableName>(table: T, keep: (column: ColumnSpec) => boolean = () => true): ColumnOf<T>[] {
  return columnSpecs(table)
    .filter(keep)
    .map((c) => c.name as ColumnOf<T>);
}

/** The column names as a SELECT lists them. */
export function selectList<T extends TableName>(table: T, keep?: (column: ColumnSpec) => boolean): string {
  return columnNames(table, keep).join(', ');
}

/** The columns that hold this sort of value. */
export function columnsHolding<T extends TableName>(table: T, holds: Holds): ColumnOf<T>[] {
  return columnNames(table, (c) => c.holds === holds);
}

function columnDefinition(c: ColumnSpec): string {
  const parts: string[] = [c.name, c.type];
  if (c.primaryKey) parts.push('PRIMARY KEY');
  if (c.notNull) parts.push('NOT NULL');
  if (c.unique) parts.push('UNIQUE');
  if (c.default !== undefined) parts.push(`DEFAULT ${c.default}`);
  if (c.references !== undefined) parts.push(`REFERENCES ${c.references}`);
  if (c.check !== undefined) parts.push(`CHECK (${c.check})`);
  return parts.join(' ');
}

/** Every column's definition on one line, as the table of applied versions was first made. */
export function oneLineDefinitions(table: TableName): string {
  return columnSpecs(table).map(columnDefinition).join(', ');
}

/** The table as it was first made: every column but those a later ADD COLUMN brought. */
export function createTableSql(table: TableName): string {
  const shape = TABLES[table] as TableSpec;
  const lines = shape.columns.filter((c) => c.added === undefined).map(columnDefinition);
  if (shape.primaryKey) lines.push(`PRIMARY KEY (${shape.primaryKey.join(', ')})`);
  return `
CREATE TABLE IF NOT EXISTS ${table} (
${lines.map((line) => `  ${line}`).join(',\n')}
);`;
}

/** The ADD COLUMN steps of one schema version, in list order. */
export function addedColumnsSql(version: number): string[] {
  return TABLE_NAMES.flatMap((table) =>
    columnSpecs(table)
      .filter((c) => c.added === version)
      .map((c) => `ALTER TABLE ${table} ADD COLUMN ${columnDefinition(c)};`),
  );
}

const WHOLE_ROWS = new Map<TableName, readonly string[]>();

/** Every column of the table in list order, worked out once: whole-row writers run per item. */
export function wholeRow<T extends TableName>(table: T): readonly ColumnOf<T>[] {
  let columns = WHOLE_ROWS.get(table);
  if (columns === undefined) {
    columns = columnNames(table);
    WHOLE_ROWS.set(table, columns);
  }
  return columns as readonly ColumnOf<T>[];
}

/** A whole row's values in list order, for an INSERT of every column. */
export function rowValues<T extends TableName>(table: T, row: Readonly<Record<ColumnOf<T>, unknown>>): unknown[] {
  return wholeRow(table).map((c) => row[c]);
}

/** What an INSERT does with a row whose key is already stored, when not an error. */
export type OnClash = 'REPLACE' | 'IGNORE';

/** `INSERT [OR …] INTO table (columns)`: the head of an insert whose values follow. */
export function insertInto<T extends TableName>(
  table: T,
  columns: readonly ColumnOf<T>[] = wholeRow(table),
  onClash?: OnClash,
): string {
  return `INSERT ${onClash ? `OR ${onClash} ` : ''}INTO ${table} (${columns.join(', ')})`;
}

/** `VALUES (?, …)`: a bound parameter for each of these columns, `rows` rows of them. */
export function boundValues(columns: readonly string[], rows = 1): string {
  const row = `(${columns.map(() => '?').join(', ')})`;
  return `VALUES ${Array.from({ length: rows }, () => row).join(', ')}`;
}

/** An INSERT of these columns, each value a bound parameter, `rows` rows at once. */
export function insertSql<T extends TableName>(
  table: T,
  columns: readonly ColumnOf<T>[] = wholeRow(table),
  onClash?: OnClash,
  rows = 1,
): string {
  return `${insertInto(table, columns, onClash)} ${boundValues(columns, rows)}`;
}

/** Where one column's value comes from in a SELECT that fills a whole row: SQL text, or a value bound in its place. */
export type Source = string | { readonly bind: unknown };

/** The SELECT list of a whole row in list order, and the values bound in it in the order their `?` stand. */
export function selectRow<T extends TableName>(
  table: T,
  sources: Readonly<Record<ColumnOf<T>, Source>>,
): { list: string; params: unknown[] } {
  const params: unknown[] = [];
  const list = wholeRow(table).map((c) => {
    const source: Source = sources[c];
    if (typeof source === 'string') return source;
    params.push(source.bind);
    return '?';
  });
  return { list: list.join(', '), params };
}

/**
 * A column a statement matches on: equal to a bound value, compared with one, or in a list of them
 * (its text given whole, as `id IN (?, ?)`).
 */
export type Condition<T extends TableName> =
  ColumnOf<T> | `${ColumnOf<T>} ${'<' | '<=' | '>' | '>='} ?` | `${ColumnOf<T>} IN (${string})`;

/** At least one condition: a write without any would reach every row. */
export type Conditions<T extends TableName> = readonly [Condition<T>, ...Condition<T>[]];

/** `WHERE a = ? AND b >= ?`: every condition, each taking its bound values in turn; nothing without conditions. */
export function whereSql<T extends TableName>(_table: T, conditions: readonly Condition<T>[]): string {
  if (conditions.length === 0) return '';
  // A bare column name holds no space; anything else is a condition written out.
  return `WHERE ${conditions.map((c) => (c.includes(' ') ? c : `${c} = ?`)).join(' AND ')}`;
}

/** ` WHERE …` after a statement's head, or nothing. */
function after(clause: string): string {
  return clause === '' ? '' : ` ${clause}`;
}

/**
 * `SELECT a, b FROM table WHERE c = ? ORDER BY d DESC`: the columns (all with '*') of the rows that meet
 * every condition, in the order given when there is one.
 */
export function selectSql<T extends TableName>(
  table: T,
  columns: readonly ColumnOf<T>[] | '*',
  where: readonly Condition<T>[] = [],
  orderBy?: ColumnOf<T> | `${ColumnOf<T>} DESC`,
): string {
  const list = columns === '*' ? '*' : columns.join(', ');
  return `SELECT ${list} FROM ${table}${after(whereSql(table, where))}${orderBy ? ` ORDER BY ${orderBy}` : ''}`;
}

/** What an UPDATE sets a column to: the next bound value, NULL, or a number. */
export type NewValue = '?' | null | number;

/**
 * `UPDATE table SET a = ?, b = NULL WHERE c = ?`: the columns in the order given, then the conditions; the
 * bound values follow that order.
 */
export function updateSql<T extends TableName>(
  table: T,
  set: Readonly<Partial<Record<ColumnOf<T>, NewValue>>>,
  where: Conditions<T>,
): string {
  const sets = Object.entries<NewValue | undefined>(set)
    .filter(([, v]) => v !== undefined)
    .map(([c, v]) => `${c} = ${v === null ? 'NULL' : String(v)}`);
  return `UPDATE ${table} SET ${sets.join(', ')}${after(whereSql(table, where))}`;
}

/** `DELETE FROM table WHERE a = ?`: the rows that meet every condition. */
export function deleteSql<T extends TableName>(table: T, where: Conditions<T>): string {
  return `DELETE FROM ${table}${after(whereSql(table, where))}`;
}
