import { describe, expect, it } from 'vitest';
import { fromByteArray, toByteArray } from './base64';

const bytes = (...b: number[]) => Uint8Array.from(b);

describe('base64', () => {
  it.each([
    ['', bytes()],
    ['Zg==', bytes(0x66)],
    ['Zm8=', bytes(0x66, 0x6f)],
    ['Zm9v', bytes(0x66, 0x6f, 0x6f)],
    ['+/8=', bytes(0xfb, 0xff)],
  ])('%s round-trips', (text, data) => {
    expect(fromByteArray(data)).toBe(text);
    expect(toByteArray(text)).toEqual(data);
  });

  it.each([
    ['missing padding', 'Zg', bytes(0x66)],
    ['white space anywhere', ' Z m\n9v\t', bytes(0x66, 0x6f, 0x6f)],
    ['one missing pad', 'Zm8', bytes(0x66, 0x6f)],
    ['white space inside the padding', 'Z g=\r\n=', bytes(0x66)],
  ])('forgives %s', (_n, text, data) => {
    expect(toByteArray(text)).toEqual(data);
  });

  it.each([
    ['a stray single character', 'Zm9vY'],
    ['a URL-safe character', 'Zm9-'],
    ['padding in the middle', 'Zg==Zg=='],
    ['three pads', 'Z==='],
    ['a pad that leaves the length short of a multiple of 4', 'Zg='],
    ['a pad after a full group', 'Zm9v='],
    ['only pads', '=='],
    ['non-ASCII', 'Zm9v\u00e9'],
  ])('refuses %s', (_n, text) => {
    expect(() => toByteArray(text)).toThrow();
  });

  it('encodes large arrays in slices without changing the text', () => {
    const data = Uint8Array.from({ length: 100_003 }, (_, i) => (i * 7) & 255);
    const text = fromByteArray(data);
    expect(text).toBe(Buffer.from(data).toString('base64'));
    expect(toByteArray(text)).toEqual(data);
  });
});
