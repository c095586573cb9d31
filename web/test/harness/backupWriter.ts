// A writer of phone backups for tests, with the same seeded byte stream as
// tools/make_fixtures.py, so the same seed and input give the same file.

import { createHmac, pbkdf2Sync, createCipheriv } from 'node:crypto';

const CHUNK = 524288;

export class SeededStream {
  private counter = 0;
  constructor(private readonly seed: string) {}
  take(n: number): Buffer {
    const parts: Buffer[] = [];
    let have = 0;
    while (have < n) {
      const block = Buffer.alloc(8);
      block.writeBigUInt64BE(BigInt(this.counter++));
      const d = createHmac('sha256', this.seed).update(block).digest();
      parts.push(d);
      have += d.length;
    }
    return Buffer.concat(parts).subarray(0, n);
  }
}

function seal(key: Buffer, plain: Buffer, s: SeededStream, aad?: string): Buffer {
  const iv = s.take(12);
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  if (aad !== undefined) cipher.setAAD(Buffer.from(aad, 'utf8'));
  const body = Buffer.concat([cipher.update(plain), cipher.final()]);
  return Buffer.concat([iv, body, cipher.getAuthTag()]);
}

const b64 = (b: Buffer) => b.toString('base64');
const hmac = (key: Buffer, data: Buffer | string) => createHmac('sha256', key).update(data).digest();

export interface WriterOptions {
  iterations?: number;
}

/** A version-4 backup; files in payload order. Yields the file's lines as they are made. */
export function* streamBackupLines(
  manifest: unknown,
  files: readonly [string, Buffer][],
  passphrase: string,
  s: SeededStream,
): Generator<Buffer> {
  const saltText = b64(s.take(32));
  const idText = b64(s.take(16));
  const master = pbkdf2Sync(Buffer.from(passphrase, 'utf8'), Buffer.from(saltText, 'base64'), 600000, 32, 'sha256');
  const enc = hmac(master, Buffer.concat([Buffer.from('QZVT|4|enc'), Buffer.from([1])]));
  const chk = hmac(master, Buffer.concat([Buffer.from('QZVT|4|check'), Buffer.from([1])]));
  const check = b64(hmac(chk, `QZVT|4|check|${idText}`));
  const chunksOf = (n: number) => Math.max(1, Math.ceil(n / CHUNK));
  const payloads = files.map(([key, b]) => ({ key, bytes: b.length, chunks: chunksOf(b.length) }));
  const header = seal(
    enc,
    Buffer.from(JSON.stringify({ manifest, payloads }), 'utf8'),
    s,
    `QZVT|4|header|${idText}|PBKDF2-SHA256|600000|${saltText}`,
  );
  const head = JSON.stringify({
    magic: 'QZVT',
    version: 4,
    kdf: { name: 'PBKDF2-SHA256', iterations: 600000, salt: saltText },
    id: idText,
    check,
    header: b64(header),
  });
  yield Buffer.from(`${head.slice(0, -1)},"frames":[\n`, 'utf8');
  let n = 0;
  for (let f = 0; f < files.length; f++) {
    const data = files[f]![1];
    const chunks = chunksOf(data.length);
    for (let c = 0; c < chunks; c++) {
      const last = c === chunks - 1 ? 1 : 0;
      const blob = seal(enc, data.subarray(c * CHUNK, (c + 1) * CHUNK), s, `QZVT|4|piece|${idText}|${n}|${f}|${c}|${last}`);
      yield Buffer.from(`"${b64(blob)}",\n`);
      n++;
    }
  }
  yield Buffer.from(`"${b64(seal(enc, Buffer.from('END'), s, `QZVT|4|end|${idText}|${n}`))}"]}\n`);
}

export function writeStreamBackup(
  manifest: unknown,
  files: readonly [string, Buffer][],
  passphrase: string,
  seed: string,
): Buffer {
  return Buffer.concat([...streamBackupLines(manifest, files, passphrase, new SeededStream(seed))]);
}

export function writeDocumentBackup(version: number, manifest: unknown, passphrase: string, seed: string): Buffer {
  const s = new SeededStream(seed);
  const salt = s.take(32);
  const key = pbkdf2Sync(Buffer.from(passphrase, 'utf8'), salt, 600000, 32, 'sha256');
  const payload = seal(key, Buffer.from(JSON.stringify(manifest), 'utf8'), s);
  return Buffer.from(JSON.stringify({ magic: 'QZVT', version, salt: b64(salt), payload: b64(payload) }), 'utf8');
}
