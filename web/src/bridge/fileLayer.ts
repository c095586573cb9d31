// The page's file layer: the picked backup (read through the host in pieces),
// the host's staging area (written through the host) and a page-memory store
// for every other page address. Nothing here survives a reload.

import { fromByteArray, toByteArray } from '../lib/base64';
import { concatBytes, utf8Bytes, utf8Text } from '../lib/utf8';
import { asBytes, DesktopDatabaseError, unexpectedAnswer } from './commands';
import {
  importDeletePicked,
  importForget,
  importPick,
  importPicked,
  importRead,
  importStageDelete,
  importStageHash,
  importStageWrite,
} from './hostCommands';
import { resolveVaultFilePath, stagedNameOf, VAULT_FILES_DIRECTORY } from './vaultFiles';

export const PICKED_BACKUP_URI = 'file:///desktop/picked-backup';
export const READ_PIECE_BYTES = 1048576;
export const PAGE_FILE_ROOT = 'file:///web/';
export const documentDirectory = 'file:///web/document/';
export const cacheDirectory = 'file:///web/cache/';

export const EncodingType = { UTF8: 'utf8', Base64: 'base64' } as const;
export type Encoding = (typeof EncodingType)[keyof typeof EncodingType];

export interface PickedFileInfo {
  name: string;
  folder: string;
  size: number;
}

export interface StagedFileRef {
  stagedFile: string;
}

export interface ByteReader {
  readonly size: number;
  read(n: number): Promise<Uint8Array>;
  close(): void;
}

export interface ByteWriter {
  write(bytes: Uint8Array): Promise<void>;
  close(): Promise<void>;
}

interface StoredEntry {
  bytes: Uint8Array;
  modifiedMs: number;
}

const store = new Map<string, StoredEntry>();
let pickedSize = 0;
let preparedPick: PickedFileInfo | null = null;

export const PICKED_FILE_CHANGED = 'The backup file changed while Corvinhall was reading it. Choose it again.';

function pickedInfo(command: string, value: unknown): PickedFileInfo | null {
  if (value === null) return null;
  if (
    value !== null &&
    typeof value === 'object' &&
    typeof (value as PickedFileInfo).name === 'string' &&
    typeof (value as PickedFileInfo).folder === 'string' &&
    Number.isSafeInteger((value as PickedFileInfo).size) &&
    (value as PickedFileInfo).size >= 0
  ) {
    const v = value as PickedFileInfo;
    return { name: v.name, folder: v.folder, size: v.size };
  }
  throw unexpectedAnswer(command);
}

// ---- picked backup ----

export async function pickBackupFile(): Promise<PickedFileInfo | null> {
  return pickedInfo('import_pick', await importPick());
}

export async function pickedBackupFile(): Promise<PickedFileInfo | null> {
  return pickedInfo('import_picked', await importPicked());
}

export async function forgetPickedBackup(): Promise<void> {
  await importForget();
}

export async function deletePickedBackup(): Promise<void> {
  await importDeletePicked();
}

export async function readPickedBackup(offset: number, length: number): Promise<Uint8Array> {
  return asBytes('import_read', await importRead(offset, length));
}

export function openPickedReader(size: number, offset = 0): ByteReader {
  let position = Math.min(Math.max(offset, 0), size);
  return {
    size,
    // The position moves when a read is asked for, so reads may overlap; each answers its own piece.
    async read(n: number) {
      const at = position;
      const count = Math.min(n, READ_PIECE_BYTES, size - at);
      if (count <= 0) return new Uint8Array(0);
      position = at + count;
      // A file now shorter answers a short piece here and nothing after it, as one read at a time would.
      return readPickedBackup(at, count);
    },
    close() {},
  };
}

// ---- staging area ----

export async function writeStagedFile(name: string, bytes: Uint8Array, append: boolean): Promise<void> {
  await importStageWrite(name, bytes, append);
}

export async function deleteStagedFile(name: string): Promise<void> {
  await importStageDelete(name);
}

export async function stagedFileHash(name: string): Promise<string | null> {
  const answer = await importStageHash(name);
  if (answer === null || (typeof answer === 'string' && /^[0-9a-f]{64}$/.test(answer))) return answer;
  throw unexpectedAnswer('import_stage_hash');
}

export function openStagedWriter(name: string): ByteWriter {
  let written = false;
  let closed = false;
  return {
    async write(bytes: Uint8Array) {
      if (closed) throw new Error('Writer is closed');
      const append = written;
      written = true;
      await writeStagedFile(name, bytes, append);
    },
    async close() {
      if (closed) return;
      closed = true;
      if (!written) await writeStagedFile(name, new Uint8Array(0), false);
    },
  };
}

// ---- file layer ----

function isVaultFileAddress(address: string): boolean {
  return address.startsWith(VAULT_FILES_DIRECTORY);
}

function isPageAddress(address: string): boolean {
  return address.startsWith(PAGE_FILE_ROOT);
}

function missing(address: string): Error {
  return new Error(`File not found: ${address}`);
}

function decode(bytes: Uint8Array, encoding?: Encoding): string {
  return encoding === EncodingType.Base64 ? fromByteArray(bytes) : utf8Text(bytes);
}

export async function prepareForReading(address: string): Promise<string> {
  if (address === PICKED_BACKUP_URI) {
    const info = await pickedBackupFile();
    if (!info) throw new Error('Choose the backup file first.');
    pickedSize = info.size;
    preparedPick = info;
  }
  return address;
}

export type FileInfo = { exists: true; uri: string; size: number } | { exists: false };

/** The picked file as the last preparation saw it. */
export function preparedPickedFile(): PickedFileInfo | null {
  return preparedPick;
}

/**
 * A drop or a second launch replaces the picked file at any time, and the
 * host then serves the new file to the same reader. Readers that span many
 * calls ask this when they finish, so a switch ends in a clear error instead
 * of a mix of two files.
 */
export async function ensurePickedUnchanged(): Promise<void> {
  const now = await pickedBackupFile();
  const was = preparedPick;
  if (!now || !was || now.name !== was.name || now.folder !== was.folder || now.size !== was.size) {
    throw new DesktopDatabaseError('import', PICKED_FILE_CHANGED);
  }
}

export async function getInfoAsync(address: string): Promise<FileInfo> {
  if (address === PICKED_BACKUP_URI) {
    const info = await pickedBackupFile();
    return info ? { exists: true, uri: address, size: info.size } : { exists: false };
  }
  const entry = isVaultFileAddress(address) ? undefined : store.get(address);
  return entry ? { exists: true, uri: address, size: entry.bytes.length } : { exists: false };
}

export async function readAsStringAsync(address: string, options?: { encoding?: Encoding }): Promise<string> {
  if (address === PICKED_BACKUP_URI) {
    const pieces: Uint8Array[] = [];
    let offset = 0;
    for (;;) {
      const piece = await readPickedBackup(offset, READ_PIECE_BYTES);
      if (piece.length === 0) break;
      pieces.push(piece);
      offset += piece.length;
    }
    return decode(concatBytes(pieces), options?.encoding);
  }
  const entry = isVaultFileAddress(address) ? undefined : store.get(address);
  if (!entry) throw missing(address);
  return decode(entry.bytes, options?.encoding);
}

export async function writeAsStringAsync(address: string, text: string, options?: { encoding?: Encoding }): Promise<void> {
  if (!isPageAddress(address)) return;
  const bytes = options?.encoding === EncodingType.Base64 ? toByteArray(text) : utf8Bytes(text);
  if (isVaultFileAddress(address)) {
    await writeStagedFile(stagedNameOf(address), bytes, false);
    return;
  }
  store.set(address, { bytes, modifiedMs: Date.now() });
}

export async function deleteAsync(address: string, _options?: unknown): Promise<void> {
  if (isVaultFileAddress(address)) {
    await deleteStagedFile(stagedNameOf(address));
    return;
  }
  store.delete(address);
}

export async function makeDirectoryAsync(_address: string, _options?: unknown): Promise<void> {}

export async function deleteDirectoryAsync(address: string): Promise<void> {
  const prefix = address.endsWith('/') ? address : `${address}/`;
  for (const key of [...store.keys()]) if (key.startsWith(prefix)) store.delete(key);
}

export async function openByteReader(address: string, offset = 0): Promise<ByteReader> {
  if (address === PICKED_BACKUP_URI) return openPickedReader(pickedSize, offset);
  const entry = isVaultFileAddress(address) ? undefined : store.get(address);
  if (!entry) throw missing(address);
  const bytes = entry.bytes;
  let position = Math.min(Math.max(offset, 0), bytes.length);
  return {
    size: bytes.length,
    async read(n: number) {
      const piece = bytes.slice(position, position + Math.max(0, n));
      position += piece.length;
      return piece;
    },
    close() {},
  };
}

export async function openByteWriter(address: string, options?: { append?: boolean }): Promise<ByteWriter> {
  if (isVaultFileAddress(address)) return openStagedWriter(stagedNameOf(address));
  if (!isPageAddress(address)) {
    throw new Error(`Can't write outside ${PAGE_FILE_ROOT} on web: ${address}`);
  }
  const parts: Uint8Array[] = [];
  if (options?.append) {
    const current = store.get(address);
    if (current) parts.push(current.bytes.slice());
  }
  let closed = false;
  return {
    async write(bytes: Uint8Array) {
      if (closed) throw new Error('Writer is closed');
      parts.push(bytes.slice());
    },
    async close() {
      if (closed) return;
      closed = true;
      store.set(address, { bytes: concatBytes(parts), modifiedMs: Date.now() });
    },
  };
}

export async function ensureVaultFilesDirectory(): Promise<void> {
  const info = await getInfoAsync(VAULT_FILES_DIRECTORY);
  if (!info.exists) await makeDirectoryAsync(VAULT_FILES_DIRECTORY);
}

/** The value a file column gets for a file staged at this vault-file address. */
export function rowValueAfterStaging(address: string): StagedFileRef {
  return { stagedFile: stagedNameOf(resolveVaultFilePath(address)) };
}

/** On the desktop a file column holds the encrypted file text itself. */
export function readStoredFile<T>(value: T): T {
  return value;
}
