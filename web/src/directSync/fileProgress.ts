// How far one file's transfer has come: the bytes received against the size
// its record gives, and when to acknowledge them so the phone's sending
// window moves on.

import { failure } from './messageBody';
import { ACK_EVERY_BYTES } from './protocol';

export class FileProgress {
  readonly size: number;
  private received = 0;
  private unacked = 0;

  constructor(size: number) {
    this.size = size;
  }

  /** Counts a chunk's bytes as they arrive; bytes past the size fail the sync. */
  take(bytes: number): void {
    this.received += bytes;
    if (this.received > this.size) throw failure('failed');
  }

  /** Once a chunk's bytes are written: the count to acknowledge when they end a window or the file, else null. */
  ackAfter(bytes: number, last: boolean): number | null {
    this.unacked += bytes;
    if (this.unacked < ACK_EVERY_BYTES && !last) return null;
    this.unacked = 0;
    return this.received;
  }

  /** Whether every byte the record promised came. */
  get complete(): boolean {
    return this.received === this.size;
  }
}
