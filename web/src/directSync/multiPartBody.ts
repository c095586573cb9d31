// A body the phone sends in pieces (STATE, PUSH): each piece starts with a
// flag, 1 while more follow and 0 on the last. Pieces of one body come
// together; a piece of another type between them, or a body past the limit,
// fails the sync.

import { failure } from './messageBody';
import { MAX_STATE_BYTES } from './protocol';

export interface Body {
  readonly type: number;
  readonly pieces: Uint8Array[];
  size: number;
}

export class MultiPartReader {
  private body: Body | null = null;

  /** Whether a body is partway in. */
  get partway(): boolean {
    return this.body !== null;
  }

  /** Takes one piece of a body of `type`: the whole body once its last piece is in, else null. */
  take(type: number, rest: Uint8Array): Body | null {
    if (rest.length === 0) throw failure('failed');
    if (this.body && this.body.type !== type) throw failure('failed');
    const piece = rest.slice(1);
    const current = this.body ?? { type, pieces: [], size: 0 };
    current.size += piece.length;
    if (current.size > MAX_STATE_BYTES) throw failure('failed');
    current.pieces.push(piece);
    this.body = current;
    if (rest[0] !== 0) return null;
    this.body = null;
    return current;
  }
}

export function joined(body: Body): Uint8Array {
  const out = new Uint8Array(body.size);
  let at = 0;
  for (const p of body.pieces) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
