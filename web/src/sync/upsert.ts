// The statement that stores one item's row, shared by the item-by-item and
// the grouped apply so both store exactly the same.

import { SYNC_KIND_SPECS, type SyncKind } from './kinds';

/** INSERT of one row whose values come from `source` (a VALUES list or a SELECT with a WHERE). */
export function upsertSql(kind: SyncKind, source: string): string {
  const kindSpec = SYNC_KIND_SPECS[kind];
  const cols = kindSpec.columns;
  const target = kindSpec.singleton ? 'vault_id' : 'id';
  const sets = cols.filter((c) => c !== 'id').map((c) => `${c} = excluded.${c}`);
  // The WHERE turns an id that lives in another vault into a refused upsert (no row changed).
  return `INSERT INTO ${kind} (${cols.join(', ')}) ${source}
ON CONFLICT (${target}) DO UPDATE SET ${sets.join(', ')} WHERE ${kind}.vault_id = excluded.vault_id`;
}
