// The keys sync derives from the vault's data key. Every device of a vault
// holds the same data key, so every device derives the same sync keys.

import { CryptoError } from '../crypto/errors';
import { computeHmac } from '../crypto/keys';
import { fromByteArray } from '../lib/base64';
import { utf8Bytes } from '../lib/utf8';

export interface SyncKeys {
  record: Uint8Array;
  hash: Uint8Array;
  name: Uint8Array;
  envelope: Uint8Array;
}

const SALT = 'corvinhall-sync-v1';

/** HKDF-SHA256 with one output block: HMAC(HMAC(salt, ikm), info || 0x01). */
async function hkdf32(dataKey: Uint8Array, label: string): Promise<Uint8Array> {
  if (dataKey.length !== 32) throw new CryptoError(`Invalid key length: expected 32, got ${dataKey.length}`);
  const prk = await computeHmac('SHA-256', utf8Bytes(SALT), dataKey);
  const info = utf8Bytes(label);
  const input = new Uint8Array(info.length + 1);
  input.set(info);
  input[info.length] = 1;
  try {
    return await computeHmac('SHA-256', prk, input);
  } finally {
    prk.fill(0);
  }
}

export async function deriveSyncKeys(dataKey: Uint8Array): Promise<SyncKeys> {
  const keys: Partial<SyncKeys> = {};
  try {
    keys.record = await hkdf32(dataKey, 'record');
    keys.hash = await hkdf32(dataKey, 'hash');
    keys.name = await hkdf32(dataKey, 'name');
    keys.envelope = await hkdf32(dataKey, 'envelope');
    return keys as SyncKeys;
  } catch (e) {
    for (const k of Object.values(keys)) k?.fill(0);
    throw e;
  }
}

export function deriveLinkKey(dataKey: Uint8Array): Promise<Uint8Array> {
  return hkdf32(dataKey, 'link');
}

export function wipeSyncKeys(keys: SyncKeys | null | undefined): void {
  if (!keys) return;
  keys.record.fill(0);
  keys.hash.fill(0);
  keys.name.fill(0);
  keys.envelope.fill(0);
}

function base64Url(bytes: Uint8Array): string {
  return fromByteArray(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The folder's file name of a blob: nobody reading the folder learns the file's hash. */
export async function opaqueName(keys: SyncKeys, blobId: string): Promise<string> {
  const mac = await computeHmac('SHA-256', keys.name, utf8Bytes(blobId));
  return base64Url(mac.subarray(0, 20));
}
