import { expect, it } from 'vitest';
import { when } from './when';

it.each([
  ['2026-03-05T14:07:09.000Z', 'en-GB', 'UTC', '5 March 2026 at 14:07'],
  ['2026-03-05T14:07:09.000Z', 'en-US', 'UTC', 'March 5, 2026 at 2:07 PM'],
  ['2026-12-31T23:30:00.000Z', 'en-GB', 'Europe/Berlin', '1 January 2027 at 0:30'],
  ['2026-01-09T08:03:00.000Z', 'de-DE', 'UTC', '9. Januar 2026 um 8:03'],
  ['not a time', 'en-GB', 'UTC', 'not a time'],
])('when(%s) in %s, %s', (iso, locale, zone, text) => {
  expect(when(iso, locale, zone).replace(/\u202f/g, ' ')).toBe(text);
});
