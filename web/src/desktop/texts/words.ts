/** The singular wording for exactly one, the plural for every other count (0 included). */
export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

export function items(n: number): string {
  return plural(n, 'item', 'items');
}

/** A name counts as given only when it holds more than white space. */
export function isGiven(text: string | null | undefined): text is string {
  return typeof text === 'string' && text.trim() !== '';
}
