// A byte source read ahead in the largest pieces the host serves, with the
// next pieces already on their way while the last one is used. Reads of any
// size are answered from that buffer, so a reader asking for small blocks does
// not cost one host call per block.

import { READ_PIECE_BYTES, type ByteReader } from '../bridge/fileLayer';

// Pieces asked for ahead of the one in use: the host and the engine carry several at once, so each
// piece's trip overlaps the others' instead of following them.
export const READ_AHEAD_PIECES = 3;

export function readAhead(source: ByteReader, pieceBytes = READ_PIECE_BYTES, depth = READ_AHEAD_PIECES): ByteReader {
  let buffer: Uint8Array = new Uint8Array(0);
  const next: Promise<Uint8Array>[] = [];
  let ended = false;
  const fetchNext = () => {
    const piece = source.read(pieceBytes);
    // A read still running when the reader is closed is of no interest; its failure must not go unhandled.
    piece.catch(() => undefined);
    return piece;
  };
  return {
    size: source.size,
    async read(n: number) {
      if (buffer.length === 0) {
        if (ended || n <= 0) return new Uint8Array(0);
        if (next.length === 0) next.push(fetchNext());
        const piece = await next.shift()!;
        if (piece.length === 0) {
          ended = true;
          next.length = 0;
          return piece;
        }
        buffer = piece;
        while (next.length < depth) next.push(fetchNext());
      }
      const out = buffer.subarray(0, Math.min(n, buffer.length));
      buffer = buffer.subarray(out.length);
      return out;
    },
    close() {
      next.length = 0;
      source.close();
    },
  };
}
