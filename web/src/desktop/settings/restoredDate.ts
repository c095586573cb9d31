/** The day a copy was restored, as a local date (3 Mar 2026); none when the time does not parse. */
export function restoredDate(createdAt: string, locale?: string): string | null {
  const time = Date.parse(createdAt);
  if (Number.isNaN(time)) return null;
  return new Date(time).toLocaleDateString(locale, { day: 'numeric', month: 'short', year: 'numeric' });
}
