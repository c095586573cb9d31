// The vault schema: twelve migrations applied in order inside an import
// session. Whether a version is applied is decided only by its row in
// `migrations`; the ALTER TABLE steps rely on that.

import type { DesktopDatabase } from './database';
import { revisionTriggers } from './syncTriggers';
import { addedColumnsSql, createTableSql, insertSql, oneLineDefinitions, rowValues, selectSql, type TableName } from './tables';

export interface Migration {
  version: number;
  up: string;
}

const DEVICE_ID = 'lower(hex(randomblob(16)))';

const create = (...tables: TableName[]) => tables.map(createTableSql).join('');
const added = (version: number) => addedColumnsSql(version).join('\n');

export const MIGRATIONS: readonly Migration[] = [
  {
    version: 1,
    up: `${create('vaults', 'credentials', 'documents', 'notes')}
CREATE INDEX IF NOT EXISTS idx_credentials_vault_id ON credentials(vault_id);
CREATE INDEX IF NOT EXISTS idx_documents_vault_id ON documents(vault_id);
CREATE INDEX IF NOT EXISTS idx_notes_vault_id ON notes(vault_id);`,
  },
  { version: 2, up: create('emergency_cards') },
  {
    version: 3,
    up: `${create('messages')}
CREATE INDEX IF NOT EXISTS idx_messages_vault_id ON messages(vault_id);`,
  },
  {
    version: 4,
    up: `
${added(4)}
CREATE INDEX IF NOT EXISTS idx_credentials_vault_dedupe ON credentials(vault_id, dedupe_key);`,
  },
  { version: 5, up: added(5) },
  {
    version: 6,
    up: `${create('records')}
CREATE INDEX IF NOT EXISTS idx_records_vault_kind ON records(vault_id, kind);`,
  },
  { version: 7, up: create('executor_letters') },
  { version: 8, up: added(8) },
  { version: 9, up: create('inbox_keys', 'inbox_settings', 'inbox_tombstones') },
  { version: 10, up: added(10) },
  {
    version: 11,
    up: [
      `${create('sync_vaults', 'sync_items', 'sync_bases', 'sync_peers', 'sync_conflicts', 'sync_published', 'sync_applying')}
DELETE FROM sync_applying;
INSERT OR IGNORE INTO sync_vaults (vault_id, device_id) SELECT id, ${DEVICE_ID} FROM vaults;
CREATE TRIGGER IF NOT EXISTS sync_vault_created
AFTER INSERT ON vaults
FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO sync_vaults (vault_id, device_id) VALUES (NEW.id, ${DEVICE_ID});
END;
CREATE TRIGGER IF NOT EXISTS sync_vault_deleted
AFTER DELETE ON vaults
FOR EACH ROW
BEGIN
  DELETE FROM sync_items WHERE vault_id = OLD.id;
  DELETE FROM sync_bases WHERE vault_id = OLD.id;
  DELETE FROM sync_peers WHERE vault_id = OLD.id;
  DELETE FROM sync_conflicts WHERE vault_id = OLD.id;
  DELETE FROM sync_published WHERE vault_id = OLD.id;
END;`,
      ...revisionTriggers(),
    ].join('\n'),
  },
  { version: 12, up: create('sync_direct_devices') },
];

export const DESKTOP_COPIES_TABLE = create('desktop_copies');

/** Brings the database the handle reaches to the newest schema; stops at the first failure. */
export async function runMigrations(db: DesktopDatabase): Promise<void> {
  await db.execAsync(`CREATE TABLE IF NOT EXISTS migrations (${oneLineDefinitions('migrations')});`);
  const rows = await db.getAllAsync<{ version: number }>(selectSql('migrations', ['version'], [], 'version'));
  const applied = new Set(rows.map((r) => r.version));
  for (const migration of MIGRATIONS) {
    if (applied.has(migration.version)) continue;
    await db.withTransactionAsync(async () => {
      await db.execAsync(migration.up);
      await db.runAsync(
        insertSql('migrations'),
        rowValues('migrations', { version: migration.version, applied_at: new Date().toISOString() }),
      );
    });
  }
}
