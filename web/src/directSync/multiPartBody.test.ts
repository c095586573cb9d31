import { describe, expect, it } from 'vitest';
import { joined, MultiPartReader } from './multiPartBody';
import { DirectSyncError, MAX_STATE_BYTES, MSG } from './protocol';

/** A piece as it comes in a message: the flag (1 while more follow), then `bytes` bytes of `fill`. */
type Piece = [type: number, more: boolean, bytes: number, fill: number];

function piece([, more, bytes, fill]: Piece): Uint8Array {
  const out = new Uint8Array(1 + bytes).fill(fill);
  out[0] = more ? 1 : 0;
  return out;
}

/** Takes the pieces in order: each finished body as [type, its bytes], and whether one is partway in at the end. */
function read(pieces: Piece[]): { bodies: [number, number[]][]; partway: boolean } {
  const reader = new MultiPartReader();
  const bodies: [number, number[]][] = [];
  for (const p of pieces) {
    const body = reader.take(p[0], piece(p));
    if (body) bodies.push([body.type, [...joined(body)]]);
  }
  return { bodies, partway: reader.partway };
}

const { PUSH, STATE } = MSG;

describe('multi-part bodies', () => {
  const cases: [string, Piece[], [number, number[]][], boolean][] = [
    ['a body in one last piece', [[PUSH, false, 2, 7]], [[PUSH, [7, 7]]], false],
    [
      'pieces join in the order they came',
      [
        [PUSH, true, 1, 1],
        [PUSH, true, 2, 2],
        [PUSH, false, 1, 3],
      ],
      [[PUSH, [1, 2, 2, 3]]],
      false,
    ],
    ['a body whose last piece has not come is partway', [[STATE, true, 1, 1]], [], true],
    [
      'a body of another type may follow once the last piece is in',
      [
        [STATE, false, 1, 4],
        [PUSH, false, 1, 5],
      ],
      [
        [STATE, [4]],
        [PUSH, [5]],
      ],
      false,
    ],
    ['an empty last piece ends an empty body', [[PUSH, false, 0, 0]], [[PUSH, []]], false],
  ];
  it.each(cases)('%s', (_n, pieces, bodies, partway) => {
    expect(read(pieces)).toEqual({ bodies, partway });
  });

  const bad: [string, [number, Uint8Array][]][] = [
    ['a message with no flag byte', [[PUSH, new Uint8Array(0)]]],
    [
      'a piece of another type between the pieces of a body',
      [
        [PUSH, piece([PUSH, true, 1, 0])],
        [STATE, piece([STATE, false, 1, 0])],
      ],
    ],
  ];
  it.each(bad)('fails the sync: %s', (_n, messages) => {
    const reader = new MultiPartReader();
    const take = () => messages.forEach(([type, m]) => reader.take(type, m));
    expect(take).toThrow(DirectSyncError);
  });

  const sizes: [string, number[], boolean][] = [
    ['one piece of exactly the limit is taken', [MAX_STATE_BYTES], true],
    ['one byte past the limit in one piece fails', [MAX_STATE_BYTES + 1], false],
    ['pieces that together pass the limit fail', [MAX_STATE_BYTES / 2, MAX_STATE_BYTES / 2 + 1], false],
  ];
  it.each(sizes)('%s', (_n, lengths, taken) => {
    const reader = new MultiPartReader();
    const take = () => lengths.forEach((n, i) => reader.take(PUSH, piece([PUSH, i < lengths.length - 1, n, 0])));
    if (taken) expect(take).not.toThrow();
    else expect(take).toThrow(DirectSyncError);
  });
});
