// The streamed backup form (version 4): a head line, one line per encrypted
// piece and an end line. Every blob is bound by its label to the backup's
// id and its place, so a piece that is moved, swapped or borrowed from
// another backup fails to open.

import { openByteReader, openByteWriter, type ByteWriter } from '../bridge/fileLayer';
import { BackupError } from '../crypto/errors';
import { computeHmac, decryptBytesWithKey, deriveKey, importOpeningKey, PBKDF2_SHA256_ITERATIONS } from '../crypto/keys';
import { fromByteArray, toByteArray } from '../lib/base64';
import { concatBytes, utf8Bytes, utf8Text } from '../lib/utf8';
import {
  BACKUP_MAGIC,
  damage,
  FIRST_LINE_LIMIT,
  LINE_LIMIT,
  LineReader,
  MESSAGES,
  STREAM_BACKUP_VERSION,
  STREAM_CHUNK_BYTES,
  STREAM_KDF_NAME,
} from './format';
import { blobOfLine } from './chunkLine';
import { readAhead } from './readAhead';
import { writeBehind } from './writeBehind';

export interface StreamPayload {
  key: string;
  bytes: number;
  chunks: number;
}

export interface StageOptions {
  onProgress?: (bytesDone: number, totalBytes: number) => void;
}

export interface StreamBackupSource {
  readonly payloads: readonly StreamPayload[];
  readonly totalBytes: number;
  readonly disposed: boolean;
  has(key: string): boolean;
  dispose(): void;
  /** `onStaged` hears of each target once its file is whole. */
  stage(
    targets: ReadonlyMap<string, string>,
    created: string[],
    options?: StageOptions,
    onStaged?: (target: string) => void,
  ): Promise<void>;
}

// Pieces opened ahead of the one in use.
const OPEN_AHEAD_PIECES = 2;

function label(...fields: (string | number)[]): Uint8Array {
  return utf8Bytes(fields.join('|'));
}

async function subKey(master: Uint8Array, purpose: string): Promise<Uint8Array> {
  return computeHmac('SHA-256', master, concatBytes([utf8Bytes(`${BACKUP_MAGIC}|4|${purpose}`), new Uint8Array([1])]));
}

function isCanonicalBase64(text: string, length: number): boolean {
  try {
    const bytes = toByteArray(text);
    return bytes.length === length && fromByteArray(bytes) === text;
  } catch {
    return false;
  }
}

function chunksFor(bytes: number): number {
  return Math.max(1, Math.ceil(bytes / STREAM_CHUNK_BYTES));
}

async function readFirstLine(address: string): Promise<string | null> {
  const source = readAhead(await openByteReader(address));
  try {
    return await new LineReader(source).next(FIRST_LINE_LIMIT);
  } finally {
    source.close();
  }
}

function parsePayloads(value: unknown): StreamPayload[] {
  if (!Array.isArray(value)) throw new Error('payloads is not a list');
  const seen = new Set<string>();
  return value.map((entry: unknown) => {
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) throw new Error('bad payload');
    const { key, bytes, chunks } = entry as Record<string, unknown>;
    if (typeof key !== 'string' || key === '' || seen.has(key)) throw new Error('bad payload key');
    if (typeof bytes !== 'number' || !Number.isSafeInteger(bytes) || bytes < 0) throw new Error('bad payload size');
    if (chunks !== chunksFor(bytes)) throw new Error('bad chunk count');
    seen.add(key);
    return { key, bytes, chunks };
  });
}

export async function openStreamBackup(
  address: string,
  passphrase: string,
): Promise<{ manifest: unknown; source: StreamBackupSource }> {
  const head = await readFirstLine(address);
  if (head === null || !head.startsWith(`{"magic":"${BACKUP_MAGIC}"`) || !head.endsWith('"frames":[')) throw damage();
  let parsed: Record<string, unknown>;
  try {
    parsed = JSON.parse(`${head}]}`) as Record<string, unknown>;
  } catch (e) {
    throw damage(e);
  }
  if (parsed.version !== STREAM_BACKUP_VERSION) throw damage();
  const kdf = parsed.kdf as Record<string, unknown> | null;
  if (
    kdf === null ||
    typeof kdf !== 'object' ||
    Array.isArray(kdf) ||
    typeof kdf.salt !== 'string' ||
    typeof kdf.name !== 'string' ||
    typeof kdf.iterations !== 'number'
  ) {
    throw damage();
  }
  if (kdf.name !== STREAM_KDF_NAME || kdf.iterations !== PBKDF2_SHA256_ITERATIONS) {
    throw new BackupError('unsupported_version', MESSAGES.newerKdf);
  }
  const { id, check, header } = parsed;
  if (typeof id !== 'string' || typeof check !== 'string' || typeof header !== 'string') throw damage();
  if (!isCanonicalBase64(id, 16) || !isCanonicalBase64(kdf.salt, 32)) throw damage();
  const salt = kdf.salt;

  const { key: master } = await deriveKey(passphrase, toByteArray(salt));
  let encKey: Uint8Array | null = null;
  let checkKey: Uint8Array;
  try {
    encKey = await subKey(master, 'enc');
    checkKey = await subKey(master, 'check');
  } catch (e) {
    encKey?.fill(0);
    throw e;
  } finally {
    master.fill(0);
  }

  let manifest: unknown;
  let payloads: StreamPayload[];
  let openingKey: CryptoKey;
  try {
    const expected = fromByteArray(await computeHmac('SHA-256', checkKey, label(BACKUP_MAGIC, '4', 'check', id)));
    if (expected !== check) throw new BackupError('wrong_passphrase', MESSAGES.wrongPassphrase);
    // One key import serves the header and every piece of this backup.
    openingKey = await importOpeningKey(encKey);
    let headerValue: Record<string, unknown>;
    try {
      const plain = await decryptBytesWithKey(
        toByteArray(header),
        openingKey,
        label(BACKUP_MAGIC, 4, 'header', id, STREAM_KDF_NAME, PBKDF2_SHA256_ITERATIONS, salt),
      );
      headerValue = JSON.parse(utf8Text(plain)) as Record<string, unknown>;
      if (headerValue === null || typeof headerValue !== 'object' || Array.isArray(headerValue))
        throw new Error('header is not an object');
    } catch (e) {
      throw damage(e);
    }
    manifest = headerValue.manifest;
    if (manifest === null || typeof manifest !== 'object') throw damage();
    try {
      payloads = parsePayloads(headerValue.payloads);
    } catch (e) {
      throw damage(e);
    }
  } catch (e) {
    encKey.fill(0);
    throw e;
  } finally {
    checkKey.fill(0);
  }
  return { manifest, source: makeSource(address, head, id, encKey, openingKey, payloads) };
}

function makeSource(
  address: string,
  head: string,
  id: string,
  encKey: Uint8Array,
  importedKey: CryptoKey,
  payloads: StreamPayload[],
): StreamBackupSource {
  let disposed = false;
  let openingKey: CryptoKey | null = importedKey;
  const keys = new Set(payloads.map((p) => p.key));
  const totalBytes = payloads.reduce((sum, p) => sum + p.bytes, 0);

  async function stage(
    targets: ReadonlyMap<string, string>,
    created: string[],
    options?: StageOptions,
    onStaged?: (target: string) => void,
  ): Promise<void> {
    if (disposed) throw new BackupError('invalid_format', MESSAGES.disposed);
    for (const key of targets.keys()) if (!keys.has(key)) throw damage(new Error(`no payload ${key}`));
    const source = readAhead(await openByteReader(address));
    const queue = writeBehind();
    // Files opened whose closing is not queued yet; a failure closes them here.
    const unclosed = new Set<ByteWriter>();
    // The last line asked for; it never fails.
    let lineTaken: Promise<unknown> = Promise.resolve();
    const open = async (blob: Uint8Array, aad: Uint8Array): Promise<Uint8Array> => {
      if (!openingKey) throw damage(new Error('disposed while staging'));
      try {
        return await decryptBytesWithKey(blob, openingKey, aad);
      } catch (e) {
        throw damage(e);
      }
    };
    try {
      const lines = new LineReader(source);
      if ((await lines.next(FIRST_LINE_LIMIT)) !== head) throw damage(new Error('head changed'));
      // Every piece in order, with what its label binds; each is opened a few pieces ahead of its use,
      // so its decryption runs while the pieces before it are handled.
      const order = payloads.flatMap((payload, f) =>
        Array.from({ length: payload.chunks }, (_, c) => ({ f, c, last: c === payload.chunks - 1 ? 1 : 0 })),
      );
      const opening: Promise<Uint8Array>[] = [];
      const openPiece = (n: number) => {
        const { f, c, last } = order[n]!;
        // Lines are taken one after another, whatever becomes of the pieces before.
        const line = lineTaken.then(() => lines.nextBytes(LINE_LIMIT));
        lineTaken = line.catch(() => undefined);
        const plain = line.then((bytes) => {
          const blob = bytes === null ? null : blobOfLine(bytes, 'piece');
          if (blob === null) throw damage(new Error(`piece ${n} missing or malformed`));
          return open(blob, label(BACKUP_MAGIC, 4, 'piece', id, n, f, c, last));
        });
        // Left unused when staging stops before it; its failure must not go unheard.
        plain.catch(() => undefined);
        opening.push(plain);
      };
      let n = 0;
      let done = 0;
      for (let f = 0; f < payloads.length; f++) {
        const payload = payloads[f]!;
        const target = targets.get(payload.key);
        let sink: ByteWriter | null = null;
        if (target !== undefined) {
          created.push(target);
          sink = await openByteWriter(target);
          unclosed.add(sink);
        }
        for (let c = 0; c < payload.chunks; c++) {
          // A failed write stops the reading at once.
          if (queue.failed) await queue.settle();
          while (opening.length <= OPEN_AHEAD_PIECES && n + opening.length < order.length) openPiece(n + opening.length);
          const plain = await opening.shift()!;
          if (plain.length !== Math.min(STREAM_CHUNK_BYTES, payload.bytes - c * STREAM_CHUNK_BYTES)) {
            throw damage(new Error(`piece ${n} has the wrong length`));
          }
          if (sink) {
            await queue.room(plain.length);
            if (queue.failed) await queue.settle();
            queue.write(sink, plain, n);
          }
          n += 1;
          done += plain.length;
          options?.onProgress?.(done, totalBytes);
        }
        if (sink && target !== undefined) {
          unclosed.delete(sink);
          queue.close(sink, n, () => onStaged?.(target));
        }
      }
      await lineTaken;
      const end = await lines.nextBytes(LINE_LIMIT);
      const endBlob = end === null ? null : blobOfLine(end, 'end');
      if (endBlob === null) throw damage(new Error('end line missing or malformed'));
      const endText = utf8Text(await open(endBlob, label(BACKUP_MAGIC, 4, 'end', id, n)));
      if (endText !== 'END') throw damage(new Error('end does not say END'));
      for (let rest = await lines.next(LINE_LIMIT); rest !== null; rest = await lines.next(LINE_LIMIT)) {
        if (rest.trim() !== '') throw damage(new Error('text after the end'));
      }
      await queue.settle();
    } catch (e) {
      // A write that failed before the reader did is the failure to report.
      await queue.settle();
      throw e;
    } finally {
      // Lines asked for ahead are let finish before their source closes.
      await lineTaken;
      for (const sink of unclosed) {
        try {
          await sink.close();
        } catch {
          // The staging error is the one worth reporting.
        }
      }
      source.close();
    }
  }

  return {
    payloads,
    totalBytes,
    get disposed() {
      return disposed;
    },
    has: (key: string) => keys.has(key),
    dispose() {
      encKey.fill(0);
      openingKey = null;
      disposed = true;
    },
    stage,
  };
}
