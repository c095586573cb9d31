import { describe, expect, it } from 'vitest';
import type { ByteWriter } from '../bridge/fileLayer';
import { writeBehind } from './writeBehind';

/** Writers whose writes finish only when the test lets them, and a log of what each did and when. */
function writers() {
  const log: string[] = [];
  const pending: { name: string; bytes: Uint8Array; finish: (error?: unknown) => void }[] = [];
  let running = 0;
  let most = 0;
  const make = (name: string): ByteWriter & { bytes: number[] } => {
    const bytes: number[] = [];
    return {
      bytes,
      write(piece: Uint8Array) {
        running += 1;
        most = Math.max(most, running);
        log.push(`${name} start ${piece[0]}`);
        return new Promise<void>((resolve, reject) => {
          pending.push({
            name,
            bytes: piece,
            finish: (error?: unknown) => {
              running -= 1;
              if (error !== undefined) return reject(error);
              bytes.push(...piece);
              log.push(`${name} done ${piece[0]}`);
              resolve();
            },
          });
        });
      },
      async close() {
        log.push(`${name} closed`);
      },
    };
  };
  /** Finishes the oldest write still running (of `name` when given), with `error` when given. */
  const finish = async (name?: string, error?: unknown) => {
    const at = pending.findIndex((p) => name === undefined || p.name === name);
    pending.splice(at, 1)[0]!.finish(error);
    await settleMicrotasks();
  };
  return { log, make, finish, pending, most: () => most };
}

const settleMicrotasks = () => new Promise((r) => setTimeout(r, 0));
const piece = (first: number, size = 4) => new Uint8Array(size).fill(first);

describe('writes behind the reader', () => {
  it('keeps each file in order and runs files side by side, within the write limit', async () => {
    const w = writers();
    const queue = writeBehind(1000, 2);
    const [a, b, c] = [w.make('a'), w.make('b'), w.make('c')];
    const staged: string[] = [];
    queue.write(a, piece(1), 0);
    queue.write(a, piece(2), 1);
    queue.close(a, 2, () => staged.push('a'));
    queue.write(b, piece(3), 2);
    queue.write(c, piece(4), 3);
    await settleMicrotasks();
    // One write of a file at a time; the second file's first write beside it; the third waits for a slot,
    // and takes the first one freed.
    expect(w.log).toEqual(['a start 1', 'b start 3']);
    await w.finish('a');
    expect(w.log.slice(2)).toEqual(['a done 1', 'c start 4']);
    await w.finish('b');
    expect(w.log.slice(4)).toEqual(['b done 3', 'a start 2']);
    while (w.pending.length > 0) await w.finish();
    await queue.settle();
    expect(w.most()).toBe(2);
    expect(a.bytes).toEqual([...piece(1), ...piece(2)]);
    expect(w.log.indexOf('a closed')).toBeGreaterThan(w.log.indexOf('a done 2'));
    expect(staged).toEqual(['a']);
  });

  it.each([
    // bytes held, the next write's size, whether it has room at once
    { held: 0, next: 5000, room: true },
    { held: 600, next: 400, room: true },
    { held: 600, next: 401, room: false },
  ])('with $held bytes held, $next more have room at once: $room', async ({ held, next, room }) => {
    const w = writers();
    const queue = writeBehind(1000, 4);
    if (held > 0) queue.write(w.make('a'), piece(1, held), 0);
    let roomy = false;
    const waiting = queue.room(next).then(() => (roomy = true));
    await settleMicrotasks();
    expect(roomy).toBe(room);
    if (held > 0) await w.finish();
    await waiting;
    await queue.settle();
  });

  it.each([
    { name: 'a write failed, then a later piece', failAt: 0, later: 1 },
    { name: 'a later piece failed, then an earlier one', failAt: 1, later: 0 },
  ])('$name: nothing queued after it runs, and settling fails with it', async ({ failAt, later }) => {
    const w = writers();
    const queue = writeBehind(1000, 2);
    const [a, b] = [w.make('a'), w.make('b')];
    const staged: string[] = [];
    queue.write(a, piece(1), 0);
    queue.write(a, piece(2), 1);
    queue.close(a, 2, () => staged.push('a'));
    queue.write(b, piece(3), 2);
    await settleMicrotasks();
    // a's first and b's only write run and both fail, in the case's order; the earlier piece's failure is told.
    const failures = [
      { name: 'a', error: 'first' },
      { name: 'b', error: 'second' },
    ];
    await w.finish(failures[failAt]!.name, failures[failAt]!.error);
    expect(queue.failed).toBe(true);
    await w.finish(failures[later]!.name, failures[later]!.error);
    await expect(queue.settle()).rejects.toBe('first');
    // a's second write and its closing never ran.
    expect(w.log.filter((l) => l.startsWith('a'))).toEqual(['a start 1']);
    expect(staged).toEqual([]);
    // A reader waiting for room is let go, to stop.
    await expect(queue.room(1e9)).resolves.toBeUndefined();
  });
});
