// The synced item kinds and the keys that name one item across devices.
// Each kind is also the name of its table, and its columns are the table's.

import { REVISION_TABLES, SINGLETON_TABLES } from '../db/syncTriggers';
import { columnNames, columnsHolding } from '../db/tables';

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

const KEYS = ['id', 'vault_id'];

/** The kind's columns and what they hold, as its table lists them; an incoming row must fill every NOT NULL one but keys and files. */
function kindSpec(kind: SyncKind, label: string | null): SyncKindSpec {
  return {
    columns: columnNames(kind),
    encrypted: columnsHolding(kind, 'encrypted'),
    files: columnsHolding(kind, 'file'),
    derived: columnsHolding(kind, 'derived'),
    required: columnNames(kind, (c) => c.notNull === true && !KEYS.includes(c.name) && c.holds !== 'file'),
    label,
    singleton: SINGLETON_TABLES.includes(kind),
  };
}

export const SYNC_KIND_SPECS: Readonly<Record<SyncKind, SyncKindSpec>> = {
  credentials: kindSpec('credentials', 'label'),
  notes: kindSpec('notes', 'title'),
  documents: kindSpec('documents', 'label'),
  messages: kindSpec('messages', 'label'),
  records: kindSpec('records', 'label'),
  emergency_cards: kindSpec('emergency_cards', null),
  executor_letters: kindSpec('executor_letters', null),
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
