// The piece and end lines of a version-4 backup, read from their bytes. A line
// passes exactly when its text (decoded by itself, with one byte-order mark at
// its start and one CR at its end dropped) is a quotation mark, one or more
// characters of the Base64 alphabet or "=", a quotation mark and `",` for a
// piece or `"]}` for the end; the Base64 then decodes as toByteArray would.

import { decodeBase64Ascii } from '../lib/base64';
import { utf8Bytes } from '../lib/utf8';

const CLOSING = { piece: utf8Bytes('",'), end: utf8Bytes('"]}') } as const;

/** The decoded blob of a piece or end line, or null when the line has another shape. */
export function blobOfLine(line: Uint8Array, kind: keyof typeof CLOSING): Uint8Array | null {
  const closing = CLOSING[kind];
  let start = 0;
  let end = line.length;
  if (end >= 3 && line[0] === 0xef && line[1] === 0xbb && line[2] === 0xbf) start = 3;
  if (end > start && line[end - 1] === 0x0d) end -= 1;
  const bodyEnd = end - closing.length;
  if (bodyEnd - start < 2 || line[start] !== 0x22) return null;
  for (let k = 0; k < closing.length; k++) if (line[bodyEnd + k] !== closing[k]) return null;
  // Bytes outside the alphabet, white space included, fail to decode.
  try {
    return decodeBase64Ascii(line.subarray(start + 1, bodyEnd), { unspaced: true });
  } catch {
    return null;
  }
}
