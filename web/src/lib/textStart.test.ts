import { describe, expect, it } from 'vitest';
import { SHOWN_TEXT_MAX, textStart } from './textStart';

const FACE = '\u{1F600}'; // two code units, one code point

describe('textStart', () => {
  it.each([
    ['an empty text', '', 5, ''],
    ['a text of the bound', 'abcde', 5, 'abcde'],
    ['one code point more', 'abcdef', 5, 'abcd\u2026'],
    ['a bound of one', 'ab', 1, '\u2026'],
    ['surrogate pairs within the bound, longer in code units', FACE.repeat(5), 5, FACE.repeat(5)],
    ['surrogate pairs past the bound', FACE.repeat(6), 5, `${FACE.repeat(4)}\u2026`],
    ['a pair at the cut', `abc${FACE}${FACE}x`, 5, `abc${FACE}\u2026`],
    ['a lone surrogate counts as one', `ab\uD800cdef`, 5, 'ab\uD800c\u2026'],
  ])('%s', (_, text, max, start) => {
    expect(textStart(text, max)).toBe(start);
  });

  it('keeps the default bound of a text of megabytes', () => {
    const start = textStart('x'.repeat(10 * 1024 * 1024));
    expect(start).toBe(`${'x'.repeat(SHOWN_TEXT_MAX - 1)}\u2026`);
  });
});
