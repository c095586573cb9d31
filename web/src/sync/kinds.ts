// The synced item kinds and the keys that name one item across devices.
// Each kind is also the name of its table.

import { REVISION_TABLES } from '../db/syncTriggers';

// The synced kinds are exactly the tables whose triggers keep the sync clock.
export const SYNC_KINDS = REVISION_TABLES;

export type SyncKind = (typeof SYNC_KINDS)[number];

export interface SyncKindSpec {
  columns: readonly string[];
  encrypted: readonly string[];
  /** Columns that hold an item's file; files travel apart from the record. */
  files: readonly string[];
  /** Recomputed columns, left out of content hashes. */
  derived: readonly string[];
  required: readonly string[];
  label: string | null;
  singleton: boolean;
}

const TIMES = ['created_at', 'updated_at'] as const;

export const SYNC_KIND_SPECS: Readonly<Record<SyncKind, SyncKindSpec>> = {
  credentials: {
    columns: ['id', 'vault_id', 'label', 'category', 'encrypted_data', 'dedupe_key', ...TIMES],
    encrypted: ['encrypted_data'],
    files: [],
    derived: ['dedupe_key'],
    required: ['label', 'category', 'encrypted_data', ...TIMES],
    label: 'label',
    singleton: false,
  },
  notes: {
    columns: ['id', 'vault_id', 'title', 'encrypted_body', 'category', ...TIMES],
    encrypted: ['encrypted_body'],
    files: [],
    derived: [],
    required: ['title', 'encrypted_body', ...TIMES],
    label: 'title',
    singleton: false,
  },
  documents: {
    columns: [
      'id',
      'vault_id',
      'label',
      'category',
      'file_name',
      'file_type',
      'file_size',
      'encrypted_file_path',
      'notes_encrypted',
      'expires_on_encrypted',
      ...TIMES,
    ],
    encrypted: ['notes_encrypted', 'expires_on_encrypted'],
    files: ['encrypted_file_path'],
    derived: [],
    required: ['label', 'category', 'file_name', 'file_type', 'file_size', ...TIMES],
    label: 'label',
    singleton: false,
  },
  messages: {
    columns: [
      'id',
      'vault_id',
      'label',
      'recipient',
      'category',
      'media_type',
      'file_name',
      'file_type',
      'file_size',
      'duration',
      'encrypted_file_path',
      'thumbnail_encrypted_path',
      'notes_encrypted',
      'open_on_encrypted',
      'transcript_encrypted',
      ...TIMES,
    ],
    encrypted: ['notes_encrypted', 'open_on_encrypted', 'transcript_encrypted'],
    files: ['encrypted_file_path', 'thumbnail_encrypted_path'],
    derived: [],
    required: ['label', 'category', 'media_type', 'file_name', 'file_type', 'file_size', ...TIMES],
    label: 'label',
    singleton: false,
  },
  records: {
    columns: ['id', 'vault_id', 'kind', 'label', 'category', 'encrypted_data', ...TIMES],
    encrypted: ['encrypted_data'],
    files: [],
    derived: [],
    required: ['kind', 'label', 'encrypted_data', ...TIMES],
    label: 'label',
    singleton: false,
  },
  emergency_cards: {
    columns: ['id', 'vault_id', 'encrypted_data', ...TIMES],
    encrypted: ['encrypted_data'],
    files: [],
    derived: [],
    required: ['encrypted_data', ...TIMES],
    label: null,
    singleton: true,
  },
  executor_letters: {
    columns: ['id', 'vault_id', 'encrypted_data', ...TIMES],
    encrypted: ['encrypted_data'],
    files: [],
    derived: [],
    required: ['encrypted_data', ...TIMES],
    label: null,
    singleton: true,
  },
};

/** The item id of the one item of a one-per-vault kind, whatever id its row has. */
export const SINGLETON_ID = 'singleton';

const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

export function isSyncKind(kind: unknown): kind is SyncKind {
  return typeof kind === 'string' && (SYNC_KINDS as readonly string[]).includes(kind);
}

export function isSyncItemId(kind: SyncKind, id: unknown): id is string {
  if (typeof id !== 'string') return false;
  if (UUID.test(id)) return true;
  return id === SINGLETON_ID && SYNC_KIND_SPECS[kind].singleton;
}

export function syncKey(kind: SyncKind, itemId: string): string {
  return `${kind}/${itemId}`;
}

export function parseSyncKey(key: unknown): { kind: SyncKind; itemId: string } | null {
  if (typeof key !== 'string') return null;
  const at = key.indexOf('/');
  if (at <= 0 || at === key.length - 1) return null;
  const kind = key.slice(0, at);
  if (!isSyncKind(kind)) return null;
  return { kind, itemId: key.slice(at + 1) };
}
