// The revision triggers keep each vault's sync clock. They are made from one
// template so the 21 of them cannot drift apart.

import { insertInto, selectRow, wholeRow } from './tables';

export const REVISION_TABLES = [
  'credentials',
  'notes',
  'documents',
  'messages',
  'records',
  'emergency_cards',
  'executor_letters',
] as const;

export type RevisionTable = (typeof REVISION_TABLES)[number];
export const SINGLETON_TABLES: readonly RevisionTable[] = ['emergency_cards', 'executor_letters'];
const EVENTS = ['insert', 'update', 'delete'] as const;

const NOW_MS = "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)";
const CLOCK_MS = 'CAST(substr(clock, 1, 13) AS INTEGER)';
const CLOCK_COUNTER = 'CAST(substr(clock, 15, 10) AS INTEGER)';

export function revisionTriggerName(table: RevisionTable, event: (typeof EVENTS)[number]): string {
  return `sync_rev_${table}_${event}`;
}

function revisionTrigger(table: RevisionTable, event: (typeof EVENTS)[number]): string {
  const row = event === 'delete' ? 'OLD' : 'NEW';
  const itemId = SINGLETON_TABLES.includes(table) ? "'singleton'" : `${row}.id`;
  const deleted = event === 'delete' ? 1 : 0;
  const source = selectRow('sync_items', {
    vault_id: `${row}.vault_id`,
    kind: `'${table}'`,
    item_id: itemId,
    rev: 'clock',
    deleted: String(deleted),
  });
  // julianday('now') is fixed for the whole statement, so every use of NOW_MS agrees.
  return `CREATE TRIGGER IF NOT EXISTS ${revisionTriggerName(table, event)}
AFTER ${event.toUpperCase()} ON ${table}
FOR EACH ROW
WHEN EXISTS (SELECT 1 FROM sync_vaults WHERE vault_id = ${row}.vault_id AND enabled = 1)
  AND NOT EXISTS (SELECT 1 FROM sync_applying)
BEGIN
  UPDATE sync_vaults SET clock = CASE
    WHEN clock IS NULL OR ${NOW_MS} > ${CLOCK_MS} OR ${CLOCK_MS} - ${NOW_MS} > 86400000
      THEN printf('%013d-%010d-%s', ${NOW_MS}, 0, device_id)
    ELSE printf('%013d-%010d-%s', ${CLOCK_MS}, ${CLOCK_COUNTER} + 1, device_id)
  END
  WHERE vault_id = ${row}.vault_id;
  ${insertInto('sync_items', wholeRow('sync_items'), 'REPLACE')}
    SELECT ${source.list} FROM sync_vaults WHERE vault_id = ${row}.vault_id;
END;`;
}

export function revisionTriggers(): string[] {
  return REVISION_TABLES.flatMap((table) => EVENTS.map((event) => revisionTrigger(table, event)));
}
