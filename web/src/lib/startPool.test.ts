import { describe, expect, it } from 'vitest';
import { startPool } from './startPool';

/** Steps that end only when released, to see what runs at once. */
function gated() {
  const seen: number[] = [];
  const release = new Map<number, () => void>();
  const step = (n: number) =>
    new Promise<number>((resolve) => {
      seen.push(n);
      release.set(n, () => resolve(n * 10));
    });
  return { seen, release, step };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('startPool', () => {
  const cases: { name: string; width: number; finish: number[]; started: number[] }[] = [
    { name: 'starts as many as its width before anything is taken', width: 2, finish: [], started: [0, 1] },
    { name: 'one ending starts the next in order', width: 2, finish: [0], started: [0, 1, 2] },
    { name: 'a later one ending first also makes room', width: 2, finish: [1], started: [0, 1, 2] },
    { name: 'never past the end', width: 3, finish: [0, 1, 2, 3], started: [0, 1, 2, 3] },
    { name: 'a width below one still runs one', width: 0, finish: [0], started: [0, 1] },
  ];
  it.each(cases)('$name', async ({ width, finish, started }) => {
    const { seen, release, step } = gated();
    startPool([0, 1, 2, 3], width, step);
    await settle();
    for (const n of finish) {
      release.get(n)!();
      await settle();
    }
    expect(seen).toEqual(started);
  });

  it('takes results by index, starting one not yet started', async () => {
    const { seen, release, step } = gated();
    const pool = startPool([0, 1, 2], 1, step);
    const third = pool.take(2);
    await settle();
    expect(seen).toEqual([0, 1, 2]);
    for (const n of [0, 1, 2]) release.get(n)!();
    expect(await third).toBe(20);
    expect(await pool.take(0)).toBe(0);
  });

  it('starts nothing more once stopped', async () => {
    const { seen, release, step } = gated();
    const pool = startPool([0, 1, 2], 1, step);
    await settle();
    pool.stop();
    release.get(0)!();
    await settle();
    expect(seen).toEqual([0]);
    expect(await pool.take(0)).toBe(0);
  });

  it('a failed step fails when taken, and an untaken failure is not reported', async () => {
    const pool = startPool([0, 1, 2], 3, async (n) => {
      if (n > 0) throw new Error(`step ${n}`);
      return n;
    });
    expect(await pool.take(0)).toBe(0);
    await expect(pool.take(1)).rejects.toThrow('step 1');
  });
});
