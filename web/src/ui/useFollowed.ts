import { useEffect, useState } from 'preact/hooks';

/**
 * A value kept outside the component tree, drawn as it is now and followed from then on. The
 * subscription only starts with the effect, so the effect reads the value again: a change made
 * between the render and the effect would otherwise never be drawn.
 */
export function useFollowed<T>(get: () => T, subscribe: (listener: (value: T) => void) => () => void): T {
  const [value, setValue] = useState<{ current: T }>(() => ({ current: get() }));
  useEffect(() => {
    const take = (next: T) => setValue((was) => (Object.is(was.current, next) ? was : { current: next }));
    take(get());
    return subscribe(take);
  }, [get, subscribe]);
  return value.current;
}
