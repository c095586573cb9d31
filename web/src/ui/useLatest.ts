import { useRef } from 'preact/hooks';

/**
 * A ref that holds the value of the latest render, so a callback kept from an
 * earlier render (a subscription, a timer, an awaited run) reads what is current.
 */
export function useLatest<T>(value: T): { current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
