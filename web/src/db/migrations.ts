// The vault schema: twelve migrations applied in order inside an import
// session. Whether a version is applied is decided only by its row in
// `migrations`; the ALTER TABLE steps rely on that.

import type { DesktopDatabase } from './database';
import { revisionTriggers } from './syncTriggers';

export interface Migration {
  version: number;
  up: string;
}

const DEVICE_ID = 'lower(hex(randomblob(16)))';

/** The emergency card and the executor letter: one encrypted row per vault. */
function oneRowPerVaultTable(name: string): string {
  return `
CREATE TABLE IF NOT EXISTS ${name} (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL UNIQUE REFERENCES vaults(id) ON DELETE CASCADE,
  encrypted_data TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);`;
}

export const MIGRATIONS: readonly Migration[] = [
  {
    version: 1,
    up: `
CREATE TABLE IF NOT EXISTS vaults (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  salt TEXT NOT NULL,
  wrapped_dek TEXT NOT NULL,
  verification_token TEXT NOT NULL,
  biometric_enabled INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS credentials (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  category TEXT NOT NULL,
  encrypted_data TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS documents (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  category TEXT NOT NULL,
  file_name TEXT NOT NULL,
  file_type TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  encrypted_file_path TEXT NOT NULL,
  notes_encrypted TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS notes (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  encrypted_body TEXT NOT NULL,
  category TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_credentials_vault_id ON credentials(vault_id);
CREATE INDEX IF NOT EXISTS idx_documents_vault_id ON documents(vault_id);
CREATE INDEX IF NOT EXISTS idx_notes_vault_id ON notes(vault_id);`,
  },
  { version: 2, up: oneRowPerVaultTable('emergency_cards') },
  {
    version: 3,
    up: `
CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  recipient TEXT,
  category TEXT NOT NULL,
  media_type TEXT NOT NULL,
  file_name TEXT NOT NULL,
  file_type TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  duration INTEGER,
  encrypted_file_path TEXT NOT NULL,
  thumbnail_encrypted_path TEXT,
  notes_encrypted TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_messages_vault_id ON messages(vault_id);`,
  },
  {
    version: 4,
    up: `
ALTER TABLE credentials ADD COLUMN dedupe_key TEXT;
CREATE INDEX IF NOT EXISTS idx_credentials_vault_dedupe ON credentials(vault_id, dedupe_key);`,
  },
  { version: 5, up: 'ALTER TABLE messages ADD COLUMN open_on_encrypted TEXT;' },
  {
    version: 6,
    up: `
CREATE TABLE IF NOT EXISTS records (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('seed_phrase', 'subscription', 'professional_contact', 'asset_location', 'final_wishes', 'pet_care')),
  label TEXT NOT NULL,
  category TEXT,
  encrypted_data TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_records_vault_kind ON records(vault_id, kind);`,
  },
  { version: 7, up: oneRowPerVaultTable('executor_letters') },
  { version: 8, up: 'ALTER TABLE documents ADD COLUMN expires_on_encrypted TEXT;' },
  {
    version: 9,
    up: `
CREATE TABLE IF NOT EXISTS inbox_keys (
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  key_id TEXT NOT NULL,
  public_key TEXT NOT NULL,
  wrapped_private_key TEXT NOT NULL,
  created_at TEXT NOT NULL,
  retired_at TEXT,
  PRIMARY KEY (vault_id, key_id)
);
CREATE TABLE IF NOT EXISTS inbox_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS inbox_tombstones (
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  key_id TEXT NOT NULL,
  item_tag TEXT NOT NULL,
  filed_at TEXT NOT NULL,
  PRIMARY KEY (vault_id, key_id, item_tag)
);`,
  },
  { version: 10, up: 'ALTER TABLE messages ADD COLUMN transcript_encrypted TEXT;' },
  {
    version: 11,
    up: [
      `
CREATE TABLE IF NOT EXISTS sync_vaults (
  vault_id TEXT PRIMARY KEY REFERENCES vaults(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  sync_id TEXT,
  enabled INTEGER NOT NULL DEFAULT 0,
  envelope_counter INTEGER NOT NULL DEFAULT 0,
  clock TEXT,
  folder_token TEXT,
  folder_name TEXT,
  last_sync_at TEXT,
  last_full_sync_at TEXT,
  waiting INTEGER NOT NULL DEFAULT 0,
  last_problem TEXT
);
CREATE TABLE IF NOT EXISTS sync_items (
  vault_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  rev TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (vault_id, kind, item_id)
);
CREATE TABLE IF NOT EXISTS sync_bases (
  vault_id TEXT NOT NULL,
  peer_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  rev TEXT NOT NULL,
  PRIMARY KEY (vault_id, peer_id, kind, item_id)
);
CREATE TABLE IF NOT EXISTS sync_peers (
  vault_id TEXT NOT NULL,
  peer_id TEXT NOT NULL,
  last_sync_at TEXT,
  PRIMARY KEY (vault_id, peer_id)
);
CREATE TABLE IF NOT EXISTS sync_conflicts (
  vault_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  of_item_id TEXT NOT NULL,
  row_json TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (vault_id, kind, item_id)
);
CREATE TABLE IF NOT EXISTS sync_published (
  vault_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  rev TEXT NOT NULL,
  PRIMARY KEY (vault_id, kind, item_id)
);
CREATE TABLE IF NOT EXISTS sync_applying (
  one INTEGER PRIMARY KEY CHECK (one = 1)
);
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
  {
    version: 12,
    up: `
CREATE TABLE IF NOT EXISTS sync_direct_devices (
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  peer_id TEXT NOT NULL,
  name TEXT NOT NULL,
  first_sync_at TEXT NOT NULL,
  last_sync_at TEXT NOT NULL,
  PRIMARY KEY (vault_id, peer_id)
);`,
  },
];

export const DESKTOP_COPIES_TABLE = `
CREATE TABLE IF NOT EXISTS desktop_copies (
  vault_id TEXT PRIMARY KEY REFERENCES vaults(id) ON DELETE CASCADE,
  manifest_hash TEXT NOT NULL,
  backup_created_at TEXT NOT NULL,
  imported_at TEXT NOT NULL
);`;

/** Brings the database the handle reaches to the newest schema; stops at the first failure. */
export async function runMigrations(db: DesktopDatabase): Promise<void> {
  await db.execAsync('CREATE TABLE IF NOT EXISTS migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);');
  const rows = await db.getAllAsync<{ version: number }>('SELECT version FROM migrations ORDER BY version');
  const applied = new Set(rows.map((r) => r.version));
  for (const migration of MIGRATIONS) {
    if (applied.has(migration.version)) continue;
    await db.withTransactionAsync(async () => {
      await db.execAsync(migration.up);
      await db.runAsync(
        'INSERT INTO migrations (version, applied_at) VALUES (?, ?)',
        migration.version,
        new Date().toISOString(),
      );
    });
  }
}
