import { describe, expect, it } from 'vitest';
import { fromByteArray, toByteArray } from '../lib/base64';
import { utf8Text } from '../lib/utf8';
import { blobOfLine } from './chunkLine';

/** The rule as it reads the line's text: decoded, one closing CR removed, then matched. */
function byText(line: Uint8Array, kind: 'piece' | 'end'): Uint8Array | null {
  let text = utf8Text(line);
  if (text.endsWith('\r')) text = text.slice(0, -1);
  const shape = kind === 'piece' ? /^"[A-Za-z0-9+/=]+",$/ : /^"[A-Za-z0-9+/=]+"\]\}$/;
  if (!shape.test(text)) return null;
  try {
    return toByteArray(text.slice(1, kind === 'piece' ? -2 : -3));
  } catch {
    return null;
  }
}

const enc = (s: string) => new TextEncoder().encode(s);
const bom = [0xef, 0xbb, 0xbf];
const long = fromByteArray(Uint8Array.from({ length: 524_316 }, (_, i) => (i * 13) & 255));

const lines: [string, Uint8Array][] = [
  ['a piece', enc('"Zm9vYg==",')],
  ['an end', enc('"Zm9vYg=="]}')],
  ['a long piece', enc(`"${long}",`)],
  ['a byte-order mark first', Uint8Array.from([...bom, ...enc('"Zm9v",')])],
  ['two byte-order marks', Uint8Array.from([...bom, ...bom, ...enc('"Zm9v",')])],
  ['a byte-order mark inside', enc('"Zm\uFEFF9v",')],
  ['a closing CR', enc('"Zm9v",\r')],
  ['a byte-order mark and a CR', Uint8Array.from([...bom, ...enc('"Zm9v"]}\r')])],
  ['two closing CRs', enc('"Zm9v",\r\r')],
  ['a CR before the comma', enc('"Zm9v"\r,')],
  ['a space first', enc(' "Zm9v",')],
  ['a space last', enc('"Zm9v", ')],
  ['a space inside', enc('"Zm 9v",')],
  ['a tab inside', enc('"Zm\t9v",')],
  ['padding inside', enc('"AB=C",')],
  ['only padding', enc('"==",')],
  ['missing padding', enc('"Zm8",')],
  ['a stray character', enc('"Zm9vY",')],
  ['a URL-safe character', enc('"Zm9-",')],
  ['an empty body', enc('"",')],
  ['no opening quote', enc('Zm9v",')],
  ['a quote inside', enc('"Zm"9v",')],
  ['only a quote and a comma', enc('",')],
  ['an empty line', enc('')],
  ['non-ASCII inside', enc('"Zm9vé",')],
  ['bytes that are not UTF-8', Uint8Array.from([0x22, 0x5a, 0xff, 0x39, 0x76, 0x22, 0x2c])],
  ['the end closing on a piece line', enc('"Zm9v"]},')],
];

describe('piece and end lines read from their bytes', () => {
  it.each(lines)('treat %s as their text would', (_name, line) => {
    for (const kind of ['piece', 'end'] as const) {
      expect(blobOfLine(line, kind), kind).toEqual(byText(line, kind));
    }
  });
});
