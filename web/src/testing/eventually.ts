// Waits until an assertion holds. The deadline is generous: a busy machine only delays what is
// awaited, while a fault never lets the assertion hold.
export const EVENTUALLY_MS = 20_000;

export function eventually<T>(assertion: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(assertion, { timeout: EVENTUALLY_MS });
}
