// The phone's backup file: telling its version, the line reader of the
// streamed form, and opening the single-document form (versions 1 to 3).

import { BackupError } from '../crypto/errors';
import { decrypt, deriveKey } from '../crypto/keys';
import { toByteArray } from '../lib/base64';
import { concatBytes, utf8Text } from '../lib/utf8';
import type { ByteReader } from '../bridge/fileLayer';
import { openByteReader } from '../bridge/fileLayer';

export const BACKUP_MAGIC = 'QZVT';
export const BACKUP_VERSION = 1;
export const BACKUP_VERSION_WITH_RECORDS = 2;
export const BACKUP_VERSION_WITH_ESTATE = 3;
export const STREAM_BACKUP_VERSION = 4;
export const MAX_SUPPORTED_BACKUP_VERSION = 4;
export const STREAM_CHUNK_BYTES = 524288;
export const STREAM_KDF_NAME = 'PBKDF2-SHA256';
export const VERSION_WINDOW_BYTES = 64;
export const FIRST_LINE_LIMIT = 67108864;
export const LINE_LIMIT = 699096;
export const READ_BLOCK_BYTES = 65536;
/** Versions 1 to 3 are read whole; past this size they are refused before reading. */
export const MAX_DOCUMENT_BACKUP_BYTES = 256 * 1024 * 1024;

export const MESSAGES = {
  invalidFormat: 'Invalid backup file format',
  notABackup: 'Not a valid Corvinhall backup file',
  disposed: 'This backup is no longer available. Open it again.',
  nothingToImport: 'Nothing to import.',
  differentVault: 'This backup is from a different vault.',
  newerKdf: 'This backup was made by a newer version of Corvinhall. Please update Corvinhall to open it.',
  wrongPassphrase: 'Incorrect backup passphrase',
  damaged: 'This backup file is damaged or incomplete, so nothing was restored.',
  dataCorrupted: 'Backup data is corrupted',
  wrongItemCount: 'The imported copy had the wrong number of items, so nothing was changed.',
} as const;

export function unsupportedVersion(version: number): BackupError {
  return new BackupError('unsupported_version', `Backup version ${version} is not supported. Please update Corvinhall.`);
}

export function damage(cause?: unknown): BackupError {
  return new BackupError('corrupt', MESSAGES.damaged, cause);
}

const VERSION_PREFIX = /^\{"magic":"QZVT","version":(\d+)[,}]/;

export function versionOf(window: Uint8Array): number | null {
  const match = VERSION_PREFIX.exec(utf8Text(window));
  return match ? Number(match[1]) : null;
}

export async function peekBackupVersion(address: string): Promise<number | null> {
  const reader = await openByteReader(address);
  try {
    const parts: Uint8Array[] = [];
    let have = 0;
    while (have < VERSION_WINDOW_BYTES) {
      const piece = await reader.read(VERSION_WINDOW_BYTES - have);
      if (piece.length === 0) break;
      parts.push(piece);
      have += piece.length;
    }
    return versionOf(concatBytes(parts).subarray(0, VERSION_WINDOW_BYTES));
  } finally {
    reader.close();
  }
}

/** Reads LF-ended lines from a byte source; a line longer than its limit is damage. */
export class LineReader {
  private block: Uint8Array = new Uint8Array(0);
  private ended = false;

  constructor(private readonly source: ByteReader) {}

  /** The next line as text: decoded by itself, one closing CR removed. */
  async next(limit: number): Promise<string | null> {
    const bytes = await this.nextBytes(limit);
    if (bytes === null) return null;
    const text = utf8Text(bytes);
    return text.endsWith('\r') ? text.slice(0, -1) : text;
  }

  /** The next line's bytes before its LF, not decoded. */
  async nextBytes(limit: number): Promise<Uint8Array | null> {
    const pending: Uint8Array[] = [];
    let pendingCount = 0;
    for (;;) {
      const lf = this.block.indexOf(0x0a);
      if (lf >= 0) {
        pending.push(this.block.subarray(0, lf));
        this.block = this.block.subarray(lf + 1);
        return joined(pending);
      }
      if (this.ended) {
        if (pendingCount === 0 && this.block.length === 0) return null;
        pending.push(this.block);
        this.block = new Uint8Array(0);
        return joined(pending);
      }
      if (this.block.length > 0) {
        pending.push(this.block);
        pendingCount += this.block.length;
        this.block = new Uint8Array(0);
        if (pendingCount > limit) throw damage(new Error('line too long'));
      }
      const next = await this.source.read(READ_BLOCK_BYTES);
      if (next.length === 0) this.ended = true;
      else this.block = next;
    }
  }
}

function joined(parts: Uint8Array[]): Uint8Array {
  return parts.length === 1 ? parts[0]! : concatBytes(parts);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** Opens a version 1 to 3 document and answers its manifest, not yet validated. */
export async function openDocumentBackup(text: string, passphrase: string): Promise<unknown> {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    throw new BackupError('invalid_format', MESSAGES.invalidFormat, e);
  }
  // Any JSON value without the magic member (a list, a number, null) is not a backup.
  if (!isObject(doc) || doc.magic !== BACKUP_MAGIC) throw new BackupError('invalid_format', MESSAGES.notABackup);
  if (typeof doc.version === 'number' && doc.version > MAX_SUPPORTED_BACKUP_VERSION) throw unsupportedVersion(doc.version);
  if (
    typeof doc.version !== 'number' ||
    !(doc.version < STREAM_BACKUP_VERSION) ||
    typeof doc.salt !== 'string' ||
    typeof doc.payload !== 'string'
  ) {
    throw new BackupError('invalid_format', MESSAGES.invalidFormat);
  }
  let salt: Uint8Array;
  try {
    salt = toByteArray(doc.salt);
  } catch (e) {
    throw new BackupError('invalid_format', MESSAGES.invalidFormat, e);
  }
  const { key } = await deriveKey(passphrase, salt);
  let plain: string;
  try {
    plain = await decrypt(doc.payload, key);
  } catch (e) {
    throw new BackupError('wrong_passphrase', MESSAGES.wrongPassphrase, e);
  } finally {
    key.fill(0);
  }
  try {
    return JSON.parse(plain);
  } catch (e) {
    throw new BackupError('corrupt', MESSAGES.dataCorrupted, e);
  }
}
