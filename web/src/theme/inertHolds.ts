// Several owners can want one element inert at once (the page's cover, the overlay on top); the
// attribute stays while any of them holds it, so one letting go never frees what another still covers.
const holds = new Map<Element, number>();

/** Makes `element` inert until the answered release is called (once). */
export function holdInert(element: Element): () => void {
  if (typeof element.toggleAttribute !== 'function') return () => {};
  holds.set(element, (holds.get(element) ?? 0) + 1);
  element.setAttribute('inert', '');
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    const left = (holds.get(element) ?? 1) - 1;
    if (left > 0) {
      holds.set(element, left);
      return;
    }
    holds.delete(element);
    element.removeAttribute('inert');
  };
}
