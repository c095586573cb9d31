// The frames on their way to the phone. Up to SENDS_IN_FLIGHT sends go to the
// transport without waiting for one another's answers (the transport keeps
// their order); the frames queued meanwhile leave together in the next, joined
// in order (the link is a byte stream). The last words of an ending channel
// leave at once, in one send past that bound.

/** The most sends on their way at once; the host keeps a thread for each. */
export const SENDS_IN_FLIGHT = 4;

interface Waiting {
  bytes: Uint8Array;
  sent(answer: unknown): void;
  failed(e: unknown): void;
}

function joined(batch: Waiting[]): Uint8Array {
  if (batch.length === 1) return (batch[0] as Waiting).bytes;
  const out = new Uint8Array(batch.reduce((n, w) => n + w.bytes.length, 0));
  let at = 0;
  for (const w of batch) {
    out.set(w.bytes, at);
    at += w.bytes.length;
  }
  return out;
}

export class SendQueue {
  private readonly send: (bytes: Uint8Array) => Promise<unknown>;
  private readonly maxBytes: number;
  private waiting: Waiting[] = [];
  private inFlight = 0;
  private scheduled = false;
  private finished = false;
  private idle: (() => void)[] = [];

  /** `maxBytes`: the most one send may carry; a frame larger on its own still goes, alone. */
  constructor(send: (bytes: Uint8Array) => Promise<unknown>, maxBytes: number) {
    this.send = send;
    this.maxBytes = maxBytes;
  }

  /** Settles with the answer to the send that carried the frame, or fails with that send's error. */
  push(bytes: Uint8Array): Promise<unknown> {
    if (this.finished) return Promise.reject(new Error('The send queue has finished'));
    return new Promise((sent, failed) => {
      this.waiting.push({ bytes, sent, failed });
      if (this.scheduled) return;
      this.scheduled = true;
      // Frames queued in the same turn leave together.
      void Promise.resolve().then(() => {
        this.scheduled = false;
        this.pump();
      });
    });
  }

  /** Settles once every frame queued so far has gone out or failed. */
  drained(): Promise<void> {
    if (this.inFlight === 0 && this.waiting.length === 0) return Promise.resolve();
    return new Promise((r) => this.idle.push(r));
  }

  /** Hands every frame waiting over now, in one send whatever its size; nothing more may be pushed. */
  finish(): void {
    this.finished = true;
    this.pump();
  }

  private pump(): void {
    while (this.waiting.length > 0 && (this.finished || this.inFlight < SENDS_IN_FLIGHT)) {
      const batch = this.finished ? this.waiting.splice(0) : this.take();
      this.inFlight += 1;
      let answer: Promise<unknown>;
      try {
        answer = this.send(joined(batch));
      } catch (e) {
        answer = Promise.reject(e);
      }
      void answer
        .then(
          (a) => batch.forEach((w) => w.sent(a)),
          (e: unknown) => batch.forEach((w) => w.failed(e)),
        )
        .finally(() => {
          this.inFlight -= 1;
          this.pump();
        });
    }
    if (this.inFlight === 0 && this.waiting.length === 0) for (const r of this.idle.splice(0)) r();
  }

  private take(): Waiting[] {
    let n = 1;
    let bytes = (this.waiting[0] as Waiting).bytes.length;
    while (n < this.waiting.length && bytes + (this.waiting[n] as Waiting).bytes.length <= this.maxBytes) {
      bytes += (this.waiting[n] as Waiting).bytes.length;
      n += 1;
    }
    return this.waiting.splice(0, n);
  }
}
