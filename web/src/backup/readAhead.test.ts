import { describe, expect, it } from 'vitest';
import type { ByteReader } from '../bridge/fileLayer';
import { READ_AHEAD_PIECES, readAhead } from './readAhead';

/** A source of `total` bytes that answers at most `piece` per read and records the reads. */
function source(total: number, piece: number, failAt = -1) {
  const data = Uint8Array.from({ length: total }, (_, i) => (i * 7) & 255);
  const reads: number[] = [];
  let at = 0;
  let closed = false;
  const reader: ByteReader = {
    size: total,
    async read(n: number) {
      reads.push(n);
      if (reads.length - 1 === failAt) throw new Error('read failed');
      const out = data.slice(at, at + Math.min(n, piece));
      at += out.length;
      return out;
    },
    close() {
      closed = true;
    },
  };
  return { data, reads, reader, closed: () => closed };
}

async function drain(r: ByteReader, ask: number): Promise<Uint8Array[]> {
  const parts: Uint8Array[] = [];
  for (let p = await r.read(ask); p.length > 0; p = await r.read(ask)) parts.push(p);
  return parts;
}

describe('read-ahead', () => {
  const cases = [
    // total, what the source answers per read, the read size, what the consumer asks
    [0, 16, 16, 4],
    [1, 16, 16, 4],
    [100, 16, 16, 4],
    [100, 16, 16, 16],
    [100, 16, 16, 40],
    [100, 10, 16, 7],
    [64, 16, 16, 64],
  ] as const;
  it.each([1, READ_AHEAD_PIECES].flatMap((depth) => cases.map((c) => [...c, depth] as const)))(
    'hands out every byte in order (%i bytes, pieces of %i, reads of %i, asks of %i, %i ahead)',
    async (total, piece, size, ask, depth) => {
      const s = source(total, piece);
      const parts = await drain(readAhead(s.reader, size, depth), ask);
      expect(parts.every((p) => p.length <= ask)).toBe(true);
      expect(Uint8Array.from(parts.flatMap((p) => [...p]))).toEqual(s.data);
      // Every read asks for the read size; at most the pieces read ahead go past the end, and one more.
      expect(s.reads.every((n) => n === size)).toBe(true);
      expect(s.reads.length).toBeLessThanOrEqual(Math.ceil(total / Math.min(piece, size)) + 1 + depth);
    },
  );

  it.each([1, 2, READ_AHEAD_PIECES])('asks for the next %i pieces while the last one is used', async (depth) => {
    const s = source(160, 16);
    const r = readAhead(s.reader, 16, depth);
    await r.read(4);
    expect(s.reads).toEqual(Array(1 + depth).fill(16));
    await r.read(4);
    expect(s.reads).toEqual(Array(1 + depth).fill(16));
  });

  it('a failed read surfaces on the read that needs it, and closing closes the source', async () => {
    const s = source(64, 16, 1);
    const r = readAhead(s.reader, 16);
    expect((await r.read(16)).length).toBe(16);
    await expect(r.read(16)).rejects.toThrow('read failed');
    r.close();
    expect(s.closed()).toBe(true);
  });

  it('closing with a read still running leaves no failure unhandled', async () => {
    const s = source(64, 16, 1);
    const r = readAhead(s.reader, 16);
    await r.read(1);
    r.close();
    // The failed look-ahead is settled without a handler of the caller's.
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(s.closed()).toBe(true);
  });
});
