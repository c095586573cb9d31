// The frames on their way to the phone. One send goes to the transport at a
// time; the frames queued meanwhile leave together in the next, joined in
// order (the link is a byte stream), so a message queued behind a slow send
// waits for that send and at most one more.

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
  private running: Promise<void> | null = null;

  /** `maxBytes`: the most one send may carry; a frame larger on its own still goes, alone. */
  constructor(send: (bytes: Uint8Array) => Promise<unknown>, maxBytes: number) {
    this.send = send;
    this.maxBytes = maxBytes;
  }

  /** Settles with the answer to the send that carried the frame, or fails with that send's error. */
  push(bytes: Uint8Array): Promise<unknown> {
    return new Promise((sent, failed) => {
      this.waiting.push({ bytes, sent, failed });
      this.running ??= this.run();
    });
  }

  /** Settles once every frame queued so far has gone out or failed. */
  drained(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async run(): Promise<void> {
    // Frames queued in the same turn leave together.
    await Promise.resolve();
    while (this.waiting.length > 0) {
      const batch = this.take();
      try {
        const answer = await this.send(joined(batch));
        for (const w of batch) w.sent(answer);
      } catch (e) {
        for (const w of batch) w.failed(e);
      }
    }
    this.running = null;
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
