// Stores a group of items in two host calls instead of four or more per item.
// Their values reach a temporary table through bound parameters; one batch
// then stores each item from its row there, inside a savepoint of its own,
// all inside a savepoint of the group. The batch finds each item's row through
// a counter it keeps itself, so no value ever becomes SQL text.

import type { DesktopDatabase } from '../db/database';
import { insertInto, selectList, wholeRow, type ColumnOf } from '../db/tables';
import { SYNC_KIND_SPECS, SYNC_KINDS, type SyncKind } from './kinds';
import { conflictSql, syncItemSql, upsertSql } from './upsert';
import type { ApplyItem } from './applyItem';

const TABLE = 'temp.sync_apply_rows';
// The number of the row being stored, so every item of a kind runs the same statement text, which the host prepares once.
const AT = 'temp.sync_apply_at';
// A column for each of the item's bookkeeping columns, of the same name, so its rows are copied by name.
type Bookkeeping = ColumnOf<'sync_items'> | Exclude<ColumnOf<'sync_conflicts'>, 'row_json'>;
const BOOKKEEPING = new Set<Bookkeeping>([
  ...wholeRow('sync_items'),
  ...wholeRow('sync_conflicts').filter((c): c is Exclude<typeof c, 'row_json'> => c !== 'row_json'),
]);
type MetaColumn = 'n' | Bookkeeping;
const META: readonly MetaColumn[] = ['n', ...BOOKKEEPING];
const VALUE_COLUMNS = Math.max(...Object.values(SYNC_KIND_SPECS).map((s) => s.columns.length));
const VALUES = Array.from({ length: VALUE_COLUMNS }, (_, i) => `v${i}`);

/** Items per group: the fill binds META + VALUES parameters per item, far below the engine's limit. */
export const GROUP_ITEMS = 500;
/** Text per group, so one request stays small however long the items' values are. */
export const GROUP_TEXT = 4 * 1024 * 1024;

// Columns without a type keep every bound value exactly as bound, so the copy
// into the item's table converts it as binding it there would.
export const CREATE_GROUP_TABLE = `DROP TABLE IF EXISTS ${TABLE};
CREATE TEMP TABLE sync_apply_rows (${[...META, ...VALUES].map((c) => (c === 'n' ? 'n INTEGER PRIMARY KEY' : c)).join(', ')});
DROP TABLE IF EXISTS ${AT};
CREATE TEMP TABLE sync_apply_at (n INTEGER NOT NULL);`;
export const DROP_GROUP_TABLE = `DROP TABLE IF EXISTS ${TABLE};
DROP TABLE IF EXISTS ${AT};`;

type Plain = string | number | boolean | null;
const LONE_SURROGATE = /\p{Cs}/u;

function isPlain(value: unknown): value is Plain | undefined {
  if (value === null || value === undefined) return true;
  if (typeof value === 'number') return Number.isFinite(value);
  // A lone surrogate is no text the host can read; alone, it fails only its own item.
  if (typeof value === 'string') return !LONE_SURROGATE.test(value);
  return typeof value === 'boolean';
}

/**
 * Whether the item can be stored from a group: a table row of an ordinary kind
 * whose values are all plain. Files (staged references) and one-per-vault kinds
 * take the item-by-item path, as does anything the host would refuse to bind.
 */
export function fitsGroup(item: ApplyItem): boolean {
  const kindSpec = SYNC_KIND_SPECS[item.kind];
  if (kindSpec.singleton) return false;
  if (item.deleted || item.row === null) return true;
  const row = item.row;
  return kindSpec.columns.every((c) => c === 'id' || c === 'vault_id' || isPlain(row[c]));
}

/** The text an item adds to a group's request, to keep requests bounded. */
export function groupWeight(item: ApplyItem): number {
  let size = 64 + item.itemId.length + item.rev.length;
  if (item.row) for (const v of Object.values(item.row)) if (typeof v === 'string') size += v.length;
  return size;
}

function isLive(item: ApplyItem): boolean {
  return !item.deleted && item.row !== null;
}

function fillParams(vaultId: string, item: ApplyItem, n: number, nowIso: string, width: number): Plain[] {
  const columns = SYNC_KIND_SPECS[item.kind].columns;
  const live = isLive(item);
  const values: Plain[] = VALUES.slice(0, width).map((_, i) => {
    const c = columns[i];
    if (!live || c === undefined) return null;
    if (c === 'id') return item.itemId;
    if (c === 'vault_id') return vaultId;
    const v = item.row![c];
    return v === undefined ? null : (v as Plain);
  });
  const meta: Record<MetaColumn, Plain> = {
    n,
    vault_id: vaultId,
    kind: item.kind,
    item_id: item.itemId,
    rev: item.rev,
    deleted: live ? 0 : 1,
    of_item_id: item.conflictOf,
    created_at: nowIso,
  };
  return [...META.map((c) => meta[c]), ...values];
}

// Every statement's text is fixed per kind, so the host prepares each once however many items there are.
const FROM = `FROM ${TABLE} WHERE n = (SELECT n FROM ${AT})`;
const CONFLICT = conflictSql(
  `SELECT ${wholeRow('sync_conflicts')
    .map((c) => (c === 'row_json' ? 'NULL' : c))
    .join(', ')} ${FROM}`,
);
const SYNC_ITEM = syncItemSql(`SELECT ${selectList('sync_items')} ${FROM}`);
const NEXT = ['RELEASE sync_item', `UPDATE ${AT} SET n = n + 1`];

/**
 * Puts the items' bookkeeping in the group table, numbered from 0, and points
 * the counter at the first; then STORE_NEXT stores an item's `sync_items` row
 * in the batch that releases it, one host call fewer per item. False when one
 * of the values cannot be bound: nothing is put there then.
 */
export async function fillBookkeeping(
  db: DesktopDatabase,
  vaultId: string,
  items: readonly ApplyItem[],
  nowIso: string,
): Promise<boolean> {
  const row = `(${META.map(() => '?').join(', ')})`;
  try {
    await db.runAsync(
      `INSERT INTO ${TABLE} (${META.join(', ')}) VALUES ${items.map(() => row).join(', ')}`,
      items.flatMap((item, n) => fillParams(vaultId, item, n, nowIso, 0)),
    );
  } catch {
    return false;
  }
  await db.execAsync(`DELETE FROM ${AT}; INSERT INTO ${AT} (n) VALUES (0);`);
  return true;
}

/** The current item's `sync_items` row from the group table, its release, and the counter moved on. */
export const STORE_NEXT = `${[SYNC_ITEM, ...NEXT].join(';\n')};`;
/** An item not stored: undone, released, and the counter moved on. */
export const SKIP_NEXT = `ROLLBACK TO sync_item; ${NEXT.join('; ')};`;
export const EMPTY_GROUP_TABLE = `DELETE FROM ${TABLE};`;

interface KindStatements {
  /** With no row of that id anywhere the upsert is an insert, which the engine prepares faster. */
  insert: string;
  upsert: string;
  remove: string;
}

function kindStatements(kind: SyncKind): KindStatements {
  const source = `SELECT ${SYNC_KIND_SPECS[kind].columns.map((_, i) => VALUES[i]).join(', ')} ${FROM}`;
  return {
    insert: `${insertInto(kind)} ${source}`,
    upsert: upsertSql(kind, source),
    remove: `DELETE FROM ${kind} WHERE id = (SELECT item_id ${FROM}) AND vault_id = (SELECT vault_id ${FROM})`,
  };
}

const KIND_STATEMENTS = Object.fromEntries(SYNC_KINDS.map((kind) => [kind, kindStatements(kind)])) as Record<
  SyncKind,
  KindStatements
>;

function itemStatements(item: ApplyItem, fresh: boolean): string[] {
  const out = ['SAVEPOINT sync_item'];
  if (item.conflictOf !== null) out.push(CONFLICT);
  const statements = KIND_STATEMENTS[item.kind];
  out.push(isLive(item) ? (fresh ? statements.insert : statements.upsert) : statements.remove);
  out.push(SYNC_ITEM, ...NEXT);
  return out;
}

/**
 * Stores every item of the group, or none: true when all were stored. On false
 * the database is as before the call and the caller stores the items one by one.
 * The items' keys are distinct, their expected revisions already checked, and
 * none of their ids lives in another vault (that upsert would be refused silently).
 * `isNew` names the items whose id has no row: should one have a row after all,
 * its insert fails, and so the group.
 */
export async function applyGroup(
  db: DesktopDatabase,
  vaultId: string,
  items: readonly ApplyItem[],
  nowIso: string,
  isNew: (item: ApplyItem) => boolean,
): Promise<boolean> {
  // Only as many value columns as the widest kind in the group; the others stay null.
  const width = Math.max(...items.map((item) => (isLive(item) ? SYNC_KIND_SPECS[item.kind].columns.length : 0)));
  const columns = [...META, ...VALUES.slice(0, width)];
  const row = `(${columns.map(() => '?').join(', ')})`;
  try {
    await db.runAsync(
      `INSERT INTO ${TABLE} (${columns.join(', ')}) VALUES ${items.map(() => row).join(', ')}`,
      items.flatMap((item, n) => fillParams(vaultId, item, n, nowIso, width)),
    );
  } catch {
    // One statement: it stored all of the rows or none.
    return false;
  }
  const batch = [
    'SAVEPOINT sync_group',
    `DELETE FROM ${AT}`,
    `INSERT INTO ${AT} (n) VALUES (0)`,
    ...items.flatMap((item) => itemStatements(item, isNew(item))),
    'RELEASE sync_group',
    `DELETE FROM ${TABLE}`,
  ];
  try {
    await db.execAsync(`${batch.join(';\n')};`);
    return true;
  } catch {
    // Had the batch failed after its release, this rollback would fail, and so the whole apply: nothing is half kept.
    await db.execAsync(`ROLLBACK TO sync_group; RELEASE sync_group; DELETE FROM ${TABLE};`);
    return false;
  }
}
