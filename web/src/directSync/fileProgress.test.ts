import { describe, expect, it } from 'vitest';
import { FileProgress } from './fileProgress';
import { ACK_EVERY_BYTES, DirectSyncError, FILE_CHUNK_BYTES } from './protocol';

type Chunk = [bytes: number, last: boolean];

/** Feeds the chunks as the receiver does: counted on arrival, acknowledged once written. */
function feed(size: number, chunks: Chunk[]): { acks: number[]; complete: boolean } {
  const progress = new FileProgress(size);
  const acks: number[] = [];
  for (const [bytes, last] of chunks) {
    progress.take(bytes);
    const ack = progress.ackAfter(bytes, last);
    if (ack !== null) acks.push(ack);
  }
  return { acks, complete: progress.complete };
}

const full = (n: number): Chunk[] => Array.from({ length: n }, () => [FILE_CHUNK_BYTES, false] as Chunk);
const MIB = ACK_EVERY_BYTES;

describe('file acknowledgements', () => {
  const cases: [string, number, Chunk[], number[], boolean][] = [
    [
      'a 2,500,000-byte file is acknowledged after each full window and at its end',
      2500000,
      [...full(50), [2500000 - 50 * FILE_CHUNK_BYTES, true]],
      [22 * FILE_CHUNK_BYTES, 44 * FILE_CHUNK_BYTES, 2500000],
      true,
    ],
    ['a chunk that fills the window exactly is acknowledged at once', 2 * MIB, [[MIB, false]], [MIB], false],
    [
      'a window counts from the last acknowledgement, not from the start',
      3 * MIB,
      [
        [MIB - 1, false],
        [2, false],
        [MIB - 1, false],
        [1, false],
      ],
      [MIB + 1, 2 * MIB + 1],
      false,
    ],
    ['an empty file is one empty last chunk, acknowledged with 0', 0, [[0, true]], [0], true],
    ['a last chunk short of the size is acknowledged but leaves the file incomplete', 100, [[50, true]], [50], false],
    [
      'chunks below a window are not acknowledged before the last',
      300,
      [
        [100, false],
        [100, false],
        [100, true],
      ],
      [300],
      true,
    ],
  ];
  it.each(cases)('%s', (_n, size, chunks, acks, complete) => {
    expect(feed(size, chunks)).toEqual({ acks, complete });
  });

  const over: [string, number, Chunk[]][] = [
    [
      'one byte past the size',
      100,
      [
        [100, false],
        [1, true],
      ],
    ],
    ['any byte of an empty file', 0, [[1, true]]],
    ['a window past the size', MIB - 1, [[MIB, false]]],
  ];
  it.each(over)('bytes past the size fail the sync: %s', (_n, size, chunks) => {
    expect(() => feed(size, chunks)).toThrow(DirectSyncError);
  });
});
