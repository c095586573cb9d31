import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

/** While `inert` is true the element cannot be focused, clicked or read; the attribute goes with the element. */
export function useInert(ref: RefObject<Element | null>, inert: boolean): void {
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof element.toggleAttribute !== 'function') return;
    element.toggleAttribute('inert', inert);
    return () => {
      element.removeAttribute('inert');
    };
  }, [ref, inert]);
}
