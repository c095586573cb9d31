import { describe, expect, it } from 'vitest';
import { startAhead } from './startAhead';

describe('startAhead', () => {
  const cases: { name: string; ahead: number; take: number[]; started: number[] }[] = [
    { name: 'one at a time starts only what is taken', ahead: 1, take: [0, 1], started: [0, 1] },
    { name: 'three ahead starts the next two with the first', ahead: 3, take: [0], started: [0, 1, 2] },
    { name: 'never past the end', ahead: 4, take: [0, 1, 2], started: [0, 1, 2] },
    { name: 'each step starts once', ahead: 2, take: [0, 1, 1, 2], started: [0, 1, 2] },
  ];
  it.each(cases)('$name', async ({ ahead, take, started }) => {
    const seen: number[] = [];
    const next = startAhead([0, 1, 2], ahead, async (n) => {
      seen.push(n);
      return n * 10;
    });
    for (const i of take) expect(await next(i)).toBe(i * 10);
    expect(seen).toEqual(started);
  });

  it('a failed step fails when taken, and an untaken failure is not reported', async () => {
    const next = startAhead([0, 1, 2], 3, async (n) => {
      if (n > 0) throw new Error(`step ${n}`);
      return n;
    });
    expect(await next(0)).toBe(0);
    await expect(next(1)).rejects.toThrow('step 1');
  });
});
