// Sync records: one JSON object per item revision. Encrypted fields travel
// as stored; files travel apart, named by the SHA-256 of their bytes.

import { decrypt } from '../crypto/keys';
import { computeHmac } from '../crypto/keys';
import { fromByteArray } from '../lib/base64';
import { utf8Bytes } from '../lib/utf8';
import type { Row } from '../db/database';
import { isRecordKind } from '../db/repositories/records';
import { isRev } from './revision';
import { isSyncItemId, isSyncKind, parseSyncKey, SINGLETON_ID, SYNC_KIND_SPECS, type SyncKind } from './kinds';
import type { SyncKeys } from './syncKeys';

export const SYNC_RECORD_VERSION = 1;
export const CONFLICT_SUFFIX = ' (conflict)';

export interface BlobRef {
  id: string;
  size: number;
}

export interface SyncRecord {
  v: 1;
  kind: SyncKind;
  itemId: string;
  rev: string;
  deleted: boolean;
  conflictOf: string | null;
  hash: string | null;
  row: Row | null;
  blobs: Record<string, BlobRef>;
}

export class SyncRecordError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SyncRecordError';
  }
}

const NEWER = 'Record needs a newer Corvinhall';
const BLOB_ID = /^[0-9a-f]{64}$/;

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function fail(message: string): never {
  throw new SyncRecordError(message);
}

export function validateRecord(value: unknown): SyncRecord {
  if (!isObject(value)) fail('Not a record');
  if (value.v !== SYNC_RECORD_VERSION) fail(NEWER);
  const kind = value.kind;
  if (!isSyncKind(kind)) fail('Unknown kind');
  const kindSpec = SYNC_KIND_SPECS[kind];
  const itemId = value.itemId;
  if (!isSyncItemId(kind, itemId)) fail('Bad id');
  if (!isRev(value.rev)) fail('Bad revision');
  if (typeof value.deleted !== 'boolean') fail('Bad flag');
  let conflictOf: string | null = null;
  if (value.conflictOf !== undefined && value.conflictOf !== null) {
    const parsed = parseSyncKey(value.conflictOf);
    if (!parsed || parsed.kind !== kind || !isSyncItemId(kind, parsed.itemId)) fail('Bad link');
    conflictOf = value.conflictOf as string;
  }
  if (kindSpec.singleton && itemId !== SINGLETON_ID && conflictOf === null) fail('Bad singleton');
  let row: Row | null = null;
  let hash: string | null = null;
  if (value.deleted) {
    if (value.row !== null || value.hash !== null) fail('Tombstone with content');
  } else {
    if (typeof value.hash !== 'string' || !isObject(value.row)) fail('Missing content');
    const given = value.row;
    for (const [column, v] of Object.entries(given)) {
      if (!kindSpec.columns.includes(column) || kindSpec.files.includes(column)) fail('Unknown column');
      if (!(v === null || typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)))) fail('Bad value');
    }
    for (const column of kindSpec.required) if (given[column] === undefined || given[column] === null) fail('Missing column');
    if (kind === 'records' && !isRecordKind(given.kind)) fail(NEWER);
    row = { ...given };
    hash = value.hash;
  }
  const blobsIn = value.blobs === undefined || value.blobs === null ? {} : value.blobs;
  if (!isObject(blobsIn)) fail('Bad blobs');
  const blobs: Record<string, BlobRef> = {};
  for (const [column, ref] of Object.entries(blobsIn)) {
    if (!kindSpec.files.includes(column)) fail('Unknown file column');
    if (!isObject(ref) || typeof ref.id !== 'string' || !BLOB_ID.test(ref.id)) fail('Bad blob');
    if (typeof ref.size !== 'number' || !(ref.size >= 0)) fail('Bad blob');
    blobs[column] = { id: ref.id, size: ref.size };
  }
  return { v: 1, kind, itemId, rev: value.rev, deleted: value.deleted, conflictOf, hash, row, blobs };
}

/** The row a writer publishes: every column of the kind but the file columns, nulls kept. */
export function portableRow(kind: SyncKind, row: Row): Row {
  const kindSpec = SYNC_KIND_SPECS[kind];
  const out: Row = {};
  for (const column of kindSpec.columns) {
    if (kindSpec.files.includes(column)) continue;
    if (row[column] !== undefined) out[column] = row[column];
  }
  return out;
}

const NOT_HASHED = new Set(['id', 'vault_id', 'created_at', 'updated_at']);

/**
 * A keyed hash of what an item says, not of how it is stored: times, ids and
 * encryption nonces play no part, so equal content hashes alike everywhere.
 */
export async function contentHash(
  keys: SyncKeys,
  dataKey: Uint8Array,
  kind: SyncKind,
  row: Row,
  blobIds: Readonly<Record<string, string | null | undefined>>,
): Promise<string> {
  const kindSpec = SYNC_KIND_SPECS[kind];
  const pairs: [string, unknown][] = [];
  for (const column of kindSpec.columns) {
    if (NOT_HASHED.has(column) || kindSpec.derived.includes(column) || kindSpec.files.includes(column)) continue;
    let value = row[column] ?? null;
    if (kindSpec.encrypted.includes(column) && typeof value === 'string' && value !== '') value = await decrypt(value, dataKey);
    pairs.push([column, value]);
  }
  for (const column of kindSpec.files) pairs.push([`blob:${column}`, blobIds[column] ?? null]);
  const mac = await computeHmac('SHA-256', keys.hash, utf8Bytes(JSON.stringify(pairs)));
  return fromByteArray(mac);
}
