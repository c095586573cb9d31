import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';
import { holdInert } from './inertHolds';

/**
 * While `inert` is true the element cannot be focused, clicked or read; the attribute goes with
 * the element. It changes in the same commit as the flag, so nothing behind an overlay can be
 * reached in the moment between the overlay showing and the page being painted.
 */
export function useInert(ref: RefObject<Element | null>, inert: boolean): void {
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || !inert) return;
    return holdInert(element);
  }, [ref, inert]);
}
