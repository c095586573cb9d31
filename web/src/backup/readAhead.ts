// A byte source read ahead in the largest pieces the host serves, with the
// next piece already on its way while the last one is used. Reads of any size
// are answered from that buffer, so a reader asking for small blocks does not
// cost one host call per block.

import { READ_PIECE_BYTES, type ByteReader } from '../bridge/fileLayer';

export function readAhead(source: ByteReader, pieceBytes = READ_PIECE_BYTES): ByteReader {
  let buffer: Uint8Array = new Uint8Array(0);
  let next: Promise<Uint8Array> | null = null;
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
        const piece = await (next ?? fetchNext());
        next = null;
        if (piece.length === 0) {
          ended = true;
          return piece;
        }
        buffer = piece;
        next = fetchNext();
      }
      const out = buffer.subarray(0, Math.min(n, buffer.length));
      buffer = buffer.subarray(out.length);
      return out;
    },
    close() {
      next = null;
      source.close();
    },
  };
}
