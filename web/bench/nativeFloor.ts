// The floor of the import benchmarks: the same backup file read and every
// piece decrypted and authenticated natively in one process, with no host
// and no page in between. The one key derivation is left out, as it is from
// the import's figure.

import { createDecipheriv, createHmac, pbkdf2Sync } from 'node:crypto';
import { closeSync, openSync, readSync } from 'node:fs';

const READ_BYTES = 1024 * 1024;

function keysOf(head: string, passphrase: string): { enc: Buffer; id: string } {
  const parsed = JSON.parse(`${head}]}`) as { id: string; kdf: { salt: string } };
  const master = pbkdf2Sync(Buffer.from(passphrase, 'utf8'), Buffer.from(parsed.kdf.salt, 'base64'), 600000, 32, 'sha256');
  const enc = createHmac('sha256', master)
    .update(Buffer.concat([Buffer.from('QZVT|4|enc'), Buffer.from([1])]))
    .digest();
  master.fill(0);
  return { enc, id: parsed.id };
}

/** Milliseconds to read `path` and open every piece; `chunks` lists each payload's piece count. */
export function nativeFloorMs(path: string, passphrase: string, chunks: readonly number[]): number {
  const fd = openSync(path, 'r');
  try {
    const buffer = Buffer.alloc(READ_BYTES);
    let carry = Buffer.alloc(0);
    let keys: { enc: Buffer; id: string } | null = null;
    let started = 0;
    let f = 0;
    let c = 0;
    let n = 0;
    for (;;) {
      const got = readSync(fd, buffer, 0, READ_BYTES, null);
      if (got === 0) break;
      let block = carry.length > 0 ? Buffer.concat([carry, buffer.subarray(0, got)]) : buffer.subarray(0, got);
      for (let lf = block.indexOf(0x0a); lf >= 0; lf = block.indexOf(0x0a)) {
        const line = block.subarray(0, lf);
        block = block.subarray(lf + 1);
        if (!keys) {
          keys = keysOf(line.toString('utf8'), passphrase);
          started = performance.now();
          continue;
        }
        if (f >= chunks.length) continue; // the end line
        const blob = Buffer.from(line.subarray(1, -2).toString('latin1'), 'base64');
        const last = c === chunks[f]! - 1 ? 1 : 0;
        const decipher = createDecipheriv('aes-256-gcm', keys.enc, blob.subarray(0, 12));
        decipher.setAAD(Buffer.from(`QZVT|4|piece|${keys.id}|${n}|${f}|${c}|${last}`, 'utf8'));
        decipher.setAuthTag(blob.subarray(blob.length - 16));
        decipher.update(blob.subarray(12, blob.length - 16));
        decipher.final();
        n += 1;
        c += 1;
        if (c === chunks[f]) {
          f += 1;
          c = 0;
        }
      }
      carry = Buffer.from(block);
    }
    if (f !== chunks.length) throw new Error('the floor did not find every piece');
    return performance.now() - started;
  } finally {
    closeSync(fd);
  }
}
