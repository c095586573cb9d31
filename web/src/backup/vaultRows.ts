// The rows a phone backup becomes. Column names come only from the table
// list; every value, the backup's own included, is a bound parameter.

import type { DesktopDatabase } from '../db/database';
import { columnNames, insertSql, type ColumnOf, type TableName } from '../db/tables';

type BackupTable = Exclude<
  TableName,
  'inbox_keys' | 'inbox_settings' | 'inbox_tombstones' | 'desktop_copies' | 'migrations' | `sync_${string}`
>;

/**
 * Inserts one row: the values given here, and for every other column the
 * backup's own value. Recomputed columns stay empty, and a file column is
 * never taken from the backup: it names a file this import staged.
 */
export async function insertBackupRow<T extends BackupTable>(
  db: DesktopDatabase,
  table: T,
  item: Readonly<Record<string, unknown>>,
  given: Partial<Record<ColumnOf<T>, unknown>>,
): Promise<void> {
  const columns = columnNames(table, (c) => c.holds !== 'derived' && (c.holds !== 'file' || Object.hasOwn(given, c.name)));
  const values = columns.map((c) => (Object.hasOwn(given, c) ? given[c] : item[c]));
  await db.runAsync(insertSql(table, columns), values);
}
