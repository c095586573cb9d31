import { describe, expect, it } from 'vitest';
import { decodeBase64Ascii, fromByteArray, toByteArray } from './base64';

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

  it('decodes Base64 held as bytes exactly as it decodes the text', () => {
    const texts = [
      '',
      'Zg==',
      'Zm8=',
      'Zm9v',
      '+/8=',
      'Zg',
      'Zm8',
      ' Z m\n9v\t',
      'Z g=\r\n=',
      'Zm9vYmFy',
      'Zm9vYmE=',
      'Zm9vYg==',
      'Zh==',
      'Zm9=',
      'Zm9vY',
      'Zm9-',
      'Zg==Zg==',
      'Z===',
      'Zg=',
      'Zm9v=',
      '==',
      '=',
      'Zm9v\u00e9',
      'Zm9v\u0000',
      'AB=C',
      'ABCD====',
    ];
    for (const text of texts) {
      const bytes = Uint8Array.from(text, (ch) => ch.charCodeAt(0) & 0xff);
      let expected: Uint8Array | 'refused';
      try {
        expected = toByteArray(text);
      } catch {
        expected = 'refused';
      }
      let actual: Uint8Array | 'refused';
      try {
        actual = decodeBase64Ascii(bytes);
      } catch {
        actual = 'refused';
      }
      expect(actual, JSON.stringify(text)).toEqual(expected);
      let unspaced: Uint8Array | 'refused';
      try {
        unspaced = decodeBase64Ascii(bytes, { unspaced: true });
      } catch {
        unspaced = 'refused';
      }
      expect(unspaced, JSON.stringify(text)).toEqual(/[\t\n\f\r ]/.test(text) ? 'refused' : expected);
    }
    const data = Uint8Array.from({ length: 524_316 }, (_, i) => (i * 31 + (i >> 8)) & 255);
    expect(decodeBase64Ascii(new TextEncoder().encode(fromByteArray(data)))).toEqual(data);
  });

  it('encodes large arrays in slices without changing the text', () => {
    const data = Uint8Array.from({ length: 100_003 }, (_, i) => (i * 7) & 255);
    const text = fromByteArray(data);
    expect(text).toBe(Buffer.from(data).toString('base64'));
    expect(toByteArray(text)).toEqual(data);
  });
});
