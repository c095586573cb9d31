import { describe, expect, it } from 'vitest';
import { QR_MARGIN_MODULES, qrDrawing, qrSymbol, type QrSymbol } from './qrSymbol';

// Byte-mode capacity at level M of the first versions, from the QR code standard's table.
const BYTE_CAPACITY_M = [14, 26, 42, 62, 84, 106, 122, 152];

function textOf(length: number): string {
  const base =
    'corvinhall-transfer:1:AAAAZGVzay10b3Atc3luYy1jb2RlLWZvci10ZXN0aW5nLXB1cnBvc2VzLW9ubHktYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo';
  return base.repeat(Math.ceil(length / base.length)).slice(0, length);
}

// The 15 format bits next to the top-left finder, unmasked: level in the top two bits, then the mask.
function formatInfo(symbol: QrSymbol): { level: number; mask: number } {
  const cells: [number, number][] = [];
  for (let c = 0; c <= 8; c++) if (c !== 6) cells.push([8, c]);
  for (let r = 7; r >= 0; r--) if (r !== 6) cells.push([r, 8]);
  let bits = 0;
  for (const [r, c] of cells) bits = (bits << 1) | (symbol.dark(r, c) ? 1 : 0);
  bits ^= 0b101010000010010;
  return { level: bits >> 13, mask: (bits >> 10) & 7 };
}

describe('qrSymbol', () => {
  it.each([
    // [what, text length, version]
    ['one character', 1, 1],
    ['a full version 1', 14, 1],
    ['one byte past version 1', 15, 2],
    ['a sync code with one address', 118, 7],
    ['a pairing text with one address (fills version 7)', 122, 7],
    ['one byte past version 7', 123, 8],
    ['a pairing text with two addresses', 128, 8],
    ['a pairing text with three addresses', 133, 8],
    ['a pairing text with four addresses', 138, 8],
  ])('%s (%i characters) takes version %i at level M, with a five-module margin', (_what, length, version) => {
    const symbol = qrSymbol(textOf(length));
    expect(symbol.version).toBe(version);
    expect(symbol.size).toBe(17 + 4 * version);
    // The smallest version: the one below cannot hold the text at level M.
    expect(length).toBeLessThanOrEqual(BYTE_CAPACITY_M[version - 1]!);
    if (version > 1) expect(length).toBeGreaterThan(BYTE_CAPACITY_M[version - 2]!);
    // Level M is written as 00 in the format bits.
    expect(formatInfo(symbol).level).toBe(0);
    const { viewSize } = qrDrawing(symbol);
    expect(viewSize).toBe(symbol.size + 10);
  });

  it('encodes a non-ASCII text by its UTF-8 bytes', () => {
    // Six characters but twelve UTF-8 bytes: still version 1 (14), where sixteen bytes would not be.
    expect(qrSymbol('ÄÖÜäöü').version).toBe(1);
    expect(qrSymbol('ÄÖÜäöüß€').version).toBe(2);
  });

  it('lets the penalty rule choose the mask rather than a fixed one', () => {
    const masks = new Set(Array.from({ length: 12 }, (_, i) => formatInfo(qrSymbol(textOf(100 + i * 3))).mask));
    expect(masks.size).toBeGreaterThan(1);
  });
});

describe('qrDrawing', () => {
  it('draws one unit square per dark module, shifted by the margin, and nothing in the margin', () => {
    const symbol = qrSymbol(textOf(118));
    const { path } = qrDrawing(symbol);
    const squares = [...path.matchAll(/M(\d+) (\d+)h1v1h-1z/g)].map((m) => [Number(m[1]), Number(m[2])] as const);
    expect(squares.map(([x, y]) => `M${x} ${y}h1v1h-1z`).join('')).toBe(path);
    let dark = 0;
    for (let r = 0; r < symbol.size; r++) for (let c = 0; c < symbol.size; c++) if (symbol.dark(r, c)) dark++;
    expect(squares).toHaveLength(dark);
    for (const [x, y] of squares) {
      expect(symbol.dark(y - QR_MARGIN_MODULES, x - QR_MARGIN_MODULES)).toBe(true);
    }
    const xs = squares.map(([x]) => x);
    const ys = squares.map(([, y]) => y);
    // The finder patterns touch the symbol's edges, so the dark squares span exactly the symbol.
    expect([Math.min(...xs), Math.min(...ys)]).toEqual([5, 5]);
    expect([Math.max(...xs), Math.max(...ys)]).toEqual([5 + symbol.size - 1, 5 + symbol.size - 1]);
  });
});
