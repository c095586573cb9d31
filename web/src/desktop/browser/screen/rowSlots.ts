/**
 * Keys for the rows the list draws, so that a row taking another's place reuses its elements
 * instead of building new ones (the switch from a section to search results, a scroll): a row
 * drawn before keeps its key; a new row takes a key that a row no longer drawn gave up, else a
 * fresh one. A held key (a row under the pointer or holding the focus) is never handed on, so
 * hover, press and focus stay with their item. Answers the keys in the order of `rows`.
 */
export function rowSlots(
  previous: ReadonlyMap<string, number>,
  rows: readonly string[],
  held: ReadonlySet<number>,
): Map<string, number> {
  const drawn = new Set(rows);
  const free: number[] = [];
  let fresh = 0;
  for (const [row, key] of previous) {
    fresh = Math.max(fresh, key + 1);
    if (!drawn.has(row) && !held.has(key)) free.push(key);
  }
  const out = new Map<string, number>();
  let f = 0;
  for (const row of rows) {
    if (!out.has(row)) out.set(row, previous.get(row) ?? (f < free.length ? free[f++]! : fresh++));
  }
  return out;
}
