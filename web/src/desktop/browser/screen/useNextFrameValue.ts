import { useEffect, useState } from 'preact/hooks';

/** The value as it was at the last frame drawn: `initial` at first, then each value once a frame showed it. */
export function useNextFrameValue<T>(value: T, initial: T): T {
  const [shown, setShown] = useState<T>(initial);
  // Effects run after the frame that the render which made them is drawn in.
  useEffect(() => setShown(() => value), [value]);
  return shown;
}
