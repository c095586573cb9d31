// Writes that run behind the reader. Each file's writes run one after another
// in the order they were queued; writes of different files run side by side,
// so the next file's first pieces go out while the last file's are still on
// their way. The bytes held in the queue are bounded, so the reader waits
// rather than holding a whole file.

import type { ByteWriter } from '../bridge/fileLayer';

// Bytes queued or being written at most, unless a single write is larger.
export const WRITE_BEHIND_BYTES = 4 * 1048576;
// Writes on their way to the host at once.
export const WRITES_IN_FLIGHT = 3;

export interface WriteBehind {
  /** Waits until `bytes` more fit in the queue (at once when it is empty). */
  room(bytes: number): Promise<void>;
  /** Queues `bytes` after the earlier writes of `sink`; `order` ranks its failure against others. */
  write(sink: ByteWriter, bytes: Uint8Array, order: number): void;
  /** Queues the closing of `sink` after its writes; `closed` runs once it is closed. */
  close(sink: ByteWriter, order: number, closed: () => void): void;
  /** Whether a queued write or close has failed; nothing queued after it runs. */
  readonly failed: boolean;
  /** Once nothing more is queued: waits for every write and close, and fails with the failure of the lowest order. */
  settle(): Promise<void>;
}

export function writeBehind(maxBytes = WRITE_BEHIND_BYTES, maxWrites = WRITES_IN_FLIGHT): WriteBehind {
  const tails = new Map<ByteWriter, Promise<void>>();
  let held = 0;
  let running = 0;
  const forRoom: { bytes: number; go: () => void }[] = [];
  const forSlot: (() => void)[] = [];
  let failure: { order: number; error: unknown } | null = null;

  const fits = (bytes: number) => held === 0 || held + bytes <= maxBytes;
  const wakeRoom = () => {
    // A failure frees every waiter: the reader then stops.
    while (forRoom.length > 0 && (failure !== null || fits(forRoom[0]!.bytes))) forRoom.shift()!.go();
  };
  const fail = (order: number, error: unknown) => {
    if (failure === null || order < failure.order) failure = { order, error };
    wakeRoom();
  };
  const slot = async () => {
    if (running < maxWrites) {
      running += 1;
      return;
    }
    // A write that ends hands its slot straight over, so none is taken twice.
    await new Promise<void>((go) => forSlot.push(go));
  };
  const release = () => {
    const next = forSlot.shift();
    if (next) next();
    else running -= 1;
  };
  const after = (sink: ByteWriter, step: () => Promise<void>) => {
    const next = (tails.get(sink) ?? Promise.resolve()).then(step);
    tails.set(sink, next);
  };

  return {
    room(bytes: number) {
      if (failure !== null || fits(bytes)) return Promise.resolve();
      return new Promise<void>((go) => forRoom.push({ bytes, go }));
    },
    write(sink, bytes, order) {
      held += bytes.length;
      after(sink, async () => {
        try {
          if (failure !== null) return;
          await slot();
          try {
            if (failure === null) await sink.write(bytes);
          } finally {
            release();
          }
        } catch (e) {
          fail(order, e);
        } finally {
          held -= bytes.length;
          wakeRoom();
        }
      });
    },
    close(sink, order, closed) {
      after(sink, async () => {
        if (failure !== null) return;
        try {
          await sink.close();
          closed();
        } catch (e) {
          fail(order, e);
        }
      });
    },
    get failed() {
      return failure !== null;
    },
    async settle() {
      // Steps never fail; a failure is kept apart, ranked by order.
      await Promise.all(tails.values());
      if (failure !== null) throw failure.error;
    },
  };
}
