import { describe, expect, it } from 'vitest';
import { SENDS_IN_FLIGHT, SendQueue } from './sendQueue';

/** A transport whose sends answer only when the test says so. */
function slowTransport() {
  const sends: Uint8Array[] = [];
  const answers: { ok(): void; fail(e: unknown): void }[] = [];
  const send = (bytes: Uint8Array) =>
    new Promise<unknown>((ok, fail) => {
      sends.push(bytes.slice());
      answers.push({ ok: () => ok('written'), fail });
    });
  return { sends, answers, send };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const bytesOf = (n: number, size: number) => new Uint8Array(size).fill(n);
const lengths = (sends: Uint8Array[]) => sends.map((s) => s.length);

describe('SendQueue', () => {
  it('frames queued in one turn leave together, in order', async () => {
    const t = slowTransport();
    const q = new SendQueue(t.send, 100);
    const done = [q.push(Uint8Array.of(1, 2)), q.push(Uint8Array.of(3)), q.push(Uint8Array.of(4, 5))];
    await settle();
    expect(t.sends).toEqual([Uint8Array.of(1, 2, 3, 4, 5)]);
    t.answers[0]!.ok();
    expect(await Promise.all(done)).toEqual(['written', 'written', 'written']);
  });

  it('frames queued behind a slow send leave at once, in order, without waiting for its answer', async () => {
    const t = slowTransport();
    const q = new SendQueue(t.send, 100);
    const done: Promise<unknown>[] = [];
    for (let n = 0; n < SENDS_IN_FLIGHT; n++) {
      done.push(q.push(Uint8Array.of(n)));
      await settle();
    }
    expect(t.sends).toEqual(Array.from({ length: SENDS_IN_FLIGHT }, (_, n) => Uint8Array.of(n)));
    // The answers come in any order; each settles its own frames.
    for (let n = SENDS_IN_FLIGHT - 1; n >= 0; n--) t.answers[n]!.ok();
    expect(await Promise.all(done)).toEqual(Array(SENDS_IN_FLIGHT).fill('written'));
  });

  // Frames of 10 bytes queued behind as many slow sends as may be on their way, by the most one send carries.
  const limits: [string, number, number[]][] = [
    ['all fit in one send', 1000, [50]],
    ['two fit exactly', 20, [20, 20, 10]],
    ['a byte short of two', 19, [10, 10, 10, 10, 10]],
    ['one is over the limit on its own', 5, [10, 10, 10, 10, 10]],
  ];
  it.each(limits)('behind the most sends on their way, %s: a send as each answers, joined in order', async (_n, max, sizes) => {
    const t = slowTransport();
    const q = new SendQueue(t.send, max);
    const done: Promise<unknown>[] = [];
    for (let n = 0; n < SENDS_IN_FLIGHT; n++) {
      done.push(q.push(bytesOf(n, 10)));
      await settle();
    }
    for (let n = SENDS_IN_FLIGHT; n < SENDS_IN_FLIGHT + 5; n++) done.push(q.push(bytesOf(n, 10)));
    await settle();
    // Nothing more goes to the transport until a send on its way answers.
    expect(t.sends.length).toBe(SENDS_IN_FLIGHT);
    for (let i = 0; i < t.sends.length; i++) {
      t.answers[i]!.ok();
      await settle();
      expect(t.sends.length).toBeLessThanOrEqual(i + 1 + SENDS_IN_FLIGHT);
    }
    expect(lengths(t.sends)).toEqual([...Array<number>(SENDS_IN_FLIGHT).fill(10), ...sizes]);
    const total = (SENDS_IN_FLIGHT + 5) * 10;
    const wire = Uint8Array.from(t.sends.flatMap((s) => [...s]));
    expect(wire).toEqual(Uint8Array.from({ length: total }, (_, i) => Math.floor(i / 10)));
    await Promise.all(done);
  });

  it('finish hands the frames waiting over at once in one send, past the bound; nothing is taken after', async () => {
    const t = slowTransport();
    const q = new SendQueue(t.send, 10);
    for (let n = 0; n < SENDS_IN_FLIGHT; n++) {
      void q.push(bytesOf(n, 10));
      await settle();
    }
    const last = [q.push(bytesOf(7, 10)), q.push(bytesOf(8, 10))];
    q.finish();
    expect(lengths(t.sends)).toEqual([...Array<number>(SENDS_IN_FLIGHT).fill(10), 20]);
    await expect(q.push(bytesOf(9, 1))).rejects.toThrow('finished');
    await settle();
    expect(t.sends.length).toBe(SENDS_IN_FLIGHT + 1);
    t.answers[SENDS_IN_FLIGHT]!.ok();
    expect(await Promise.all(last)).toEqual(['written', 'written']);
  });

  it('a failed send fails the frames it carried only; the next still goes', async () => {
    const t = slowTransport();
    const q = new SendQueue(t.send, 100);
    const first = q.push(Uint8Array.of(1));
    await settle();
    const carried = [q.push(Uint8Array.of(2)), q.push(Uint8Array.of(3))];
    await settle();
    t.answers[0]!.ok();
    await settle();
    t.answers[1]!.fail('No connection');
    const later = q.push(Uint8Array.of(4));
    await settle();
    t.answers[2]!.ok();
    expect(await Promise.allSettled([first, ...carried, later])).toEqual([
      { status: 'fulfilled', value: 'written' },
      { status: 'rejected', reason: 'No connection' },
      { status: 'rejected', reason: 'No connection' },
      { status: 'fulfilled', value: 'written' },
    ]);
    expect(t.sends).toEqual([Uint8Array.of(1), Uint8Array.of(2, 3), Uint8Array.of(4)]);
  });

  it('a send that throws at once fails its frames like one that answers an error', async () => {
    const q = new SendQueue(() => {
      throw new Error('closed');
    }, 100);
    await expect(q.push(Uint8Array.of(1))).rejects.toThrow('closed');
  });

  it('drained settles once every frame queued so far has gone out, and at once when none is queued', async () => {
    const t = slowTransport();
    const q = new SendQueue(t.send, 100);
    let drained = false;
    await q.drained();
    void q.push(Uint8Array.of(1));
    await settle();
    void q.push(Uint8Array.of(2));
    void q.drained().then(() => (drained = true));
    t.answers[0]!.ok();
    await settle();
    expect(drained).toBe(false);
    t.answers[1]!.ok();
    await settle();
    expect(drained).toBe(true);
  });
});
