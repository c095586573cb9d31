/** A stored time for people: day, the month's full name, year, hour and two-digit minutes, in the user's locale. */
export function when(iso: string, locales?: string | string[], timeZone?: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return date.toLocaleString(locales, {
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
    timeZone,
  });
}
