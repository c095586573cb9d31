import { useEffect, useRef } from 'preact/hooks';

export interface LongPress {
  /** The pointer went down: a long press fires after the delay unless cancelled first. */
  readonly start: () => void;
  readonly cancel: () => void;
  /** True, once, for the click that ends a long press: that click presses nothing. */
  readonly endsLongPress: () => boolean;
}

/** A press held down for `delay` milliseconds; none without a handler. */
export function useLongPress(onLongPress: (() => void) | undefined, delay: number): LongPress {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fired = useRef(false);
  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);
  return {
    start: () => {
      fired.current = false;
      if (!onLongPress) return;
      cancel();
      timer.current = setTimeout(() => {
        timer.current = null;
        fired.current = true;
        onLongPress();
      }, delay);
    },
    cancel,
    endsLongPress: () => {
      if (!fired.current) return false;
      fired.current = false;
      return true;
    },
  };
}
