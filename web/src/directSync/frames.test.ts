import { describe, expect, it } from 'vitest';
import { createFrameReader, frame } from './frames';

const bytes = (...b: number[]) => Uint8Array.from(b);

describe('frame', () => {
  it('prefixes the big-endian length', () => {
    expect(Array.from(frame(bytes(7, 8, 9)))).toEqual([0, 3, 7, 8, 9]);
    expect(Array.from(frame(new Uint8Array(0)))).toEqual([0, 0]);
    const big = frame(new Uint8Array(65535));
    expect([big[0], big[1], big.length]).toEqual([0xff, 0xff, 65537]);
  });

  it('refuses a body over 65535 bytes with a plain error', () => {
    expect(() => frame(new Uint8Array(65536))).toThrow('Frame too long');
  });
});

describe('FrameReader', () => {
  const bodies = [bytes(1), new Uint8Array(0), Uint8Array.from({ length: 300 }, (_, i) => i & 0xff)];
  const stream = Uint8Array.from(bodies.flatMap((b) => Array.from(frame(b))));

  const cuts: [string, number[]][] = [
    ['all at once', [stream.length]],
    ['one byte at a time', Array(stream.length).fill(1)],
    ['cut inside a length prefix', [4, 1, stream.length - 5]],
    ['cut inside a body', [2, 100, stream.length - 102]],
  ];
  it.each(cuts)('yields every body in order when fed %s', (_n, sizes) => {
    const reader = createFrameReader();
    const got: number[][] = [];
    let at = 0;
    for (const n of sizes) {
      for (const b of reader.push(stream.slice(at, at + n))) got.push(Array.from(b));
      at += n;
    }
    expect(got).toEqual(bodies.map((b) => Array.from(b)));
  });

  it('holds an incomplete frame until the rest comes', () => {
    const reader = createFrameReader();
    expect(reader.push(bytes(0, 2, 5))).toEqual([]);
    expect(reader.push(bytes(6, 0)).map((b) => Array.from(b))).toEqual([[5, 6]]);
    expect(reader.push(bytes(0)).map((b) => Array.from(b))).toEqual([[]]);
  });
});
