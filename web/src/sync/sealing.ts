// Sealed folder files: AES-256-GCM under the record key, bound to where the
// file lies (sync id, device directory, kind and number), so a file moved or
// renamed no longer opens.

import { decryptBytes, encryptBytes } from '../crypto/keys';
import { utf8Bytes } from '../lib/utf8';
import { SYNC_RECORD_VERSION, SyncRecordError } from './records';
import type { SyncKeys } from './syncKeys';

export type SealedFileKind = 'journal' | 'snapshot' | 'device';

function associatedData(kind: SealedFileKind, syncId: string, deviceId: string, n: number): Uint8Array {
  return utf8Bytes(['QZSYNC', String(SYNC_RECORD_VERSION), kind, syncId, deviceId, String(n)].join('|'));
}

export function sealFile(
  keys: SyncKeys,
  kind: SealedFileKind,
  syncId: string,
  deviceId: string,
  n: number,
  content: unknown,
): Promise<Uint8Array> {
  return encryptBytes(utf8Bytes(JSON.stringify(content)), keys.record, associatedData(kind, syncId, deviceId, n));
}

export async function openFile(
  keys: SyncKeys,
  kind: SealedFileKind,
  syncId: string,
  deviceId: string,
  n: number,
  bytes: Uint8Array,
): Promise<unknown> {
  try {
    const plain = await decryptBytes(bytes, keys.record, associatedData(kind, syncId, deviceId, n));
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain)) as unknown;
  } catch {
    throw new SyncRecordError('File could not be opened');
  }
}
