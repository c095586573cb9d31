// Results of a list of asynchronous steps, taken in order, with up to `ahead`
// steps started before their turn so their waits overlap. A step that fails
// fails only when its result is taken; steps never taken are left to finish.

export function startAhead<T, R>(
  items: readonly T[],
  ahead: number,
  step: (item: T) => Promise<R>,
): (index: number) => Promise<R> {
  const started: Promise<R>[] = [];
  const start = (i: number) => {
    if (i >= items.length || started[i] !== undefined) return;
    const p = step(items[i]!);
    // Nobody may take it; its failure is then nobody's.
    p.catch(() => undefined);
    started[i] = p;
  };
  return (index) => {
    for (let i = index; i < index + Math.max(1, ahead); i++) start(i);
    return started[index]!;
  };
}
