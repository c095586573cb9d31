/**
 * The most code points a text shown on one line, as a heading or as an accessible name keeps. A vault
 * may bring a text of megabytes, and the engine lays out one line in time that grows faster than its
 * length; the widest window (3840 pixels) holds about a thousand of the narrowest letters.
 */
export const SHOWN_TEXT_MAX = 1000;

const ELLIPSIS = '\u2026';

/**
 * A text of at most `max` code points: one that is longer gives its first `max - 1` and an ellipsis.
 * It never splits a surrogate pair, and reads no further into the text than the cut.
 */
export function textStart(text: string, max: number = SHOWN_TEXT_MAX): string {
  if (text.length <= max) return text; // never more code points than code units
  let points = 0;
  let kept = 0;
  let at = 0;
  for (const char of text) {
    points++;
    if (points > max) return `${text.slice(0, kept)}${ELLIPSIS}`;
    at += char.length;
    if (points === max - 1) kept = at;
  }
  return text;
}
