// The statements that store one item, shared by the item-by-item and the
// grouped apply so both store exactly the same: its row, the revision this
// copy holds, and its conflict record.

import { insertInto, TABLES, wholeRow } from '../db/tables';
import { SYNC_KIND_SPECS, type SyncKind } from './kinds';

/** INSERT of one row whose values come from `source` (a VALUES list or a SELECT with a WHERE). */
export function upsertSql(kind: SyncKind, source: string): string {
  const kindSpec = SYNC_KIND_SPECS[kind];
  const cols = kindSpec.columns;
  const target = kindSpec.singleton ? 'vault_id' : 'id';
  const sets = cols.filter((c) => c !== 'id').map((c) => `${c} = excluded.${c}`);
  // The WHERE turns an id that lives in another vault into a refused upsert (no row changed).
  return `${insertInto(kind)} ${source}
ON CONFLICT (${target}) DO UPDATE SET ${sets.join(', ')} WHERE ${kind}.vault_id = excluded.vault_id`;
}

/** The revision this copy holds of an item, whole `sync_items` rows from `source`. */
export function syncItemSql(source: string): string {
  return `${insertInto('sync_items', wholeRow('sync_items'), 'REPLACE')} ${source}`;
}

/** An item's conflict record from `source`; of one already there only the row changes. */
export function conflictSql(source: string): string {
  return `${insertInto('sync_conflicts')} ${source}
ON CONFLICT (${TABLES.sync_conflicts.primaryKey.join(', ')}) DO UPDATE SET row_json = excluded.row_json`;
}
