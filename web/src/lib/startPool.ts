// Runs a step over items in order, a few at a time, from the start and
// without waiting for anyone to take the results.

export interface Pool<R> {
  /** The result of the item at this index, started now if it was not yet. */
  take(index: number): Promise<R>;
  /** Starts no further item unless taken; those already running finish. */
  stop(): void;
}

export function startPool<T, R>(items: readonly T[], width: number, step: (item: T) => Promise<R>): Pool<R> {
  const started: Promise<R>[] = [];
  let running = 0;
  let stopped = false;
  const start = () => {
    const item = items[started.length]!;
    running++;
    const p = Promise.resolve().then(() => step(item));
    started.push(p);
    const done = () => {
      running--;
      fill();
    };
    // Nobody may take it; its failure is then nobody's.
    p.then(done, done);
  };
  const fill = () => {
    while (!stopped && running < Math.max(1, width) && started.length < items.length) start();
  };
  fill();
  return {
    take(index) {
      while (started.length <= index && started.length < items.length) start();
      return started[index] ?? Promise.reject(new RangeError('No such item'));
    },
    stop() {
      stopped = true;
    },
  };
}
