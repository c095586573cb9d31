// Standard Base64 with padding when encoding; forgiving decoding: ASCII white
// space is ignored and the closing "=" characters are optional.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const DECODE = new Int16Array(128).fill(-1);
for (let i = 0; i < ALPHABET.length; i++) DECODE[ALPHABET.charCodeAt(i)] = i;

/** Decoding value of one character code, or -1 outside the alphabet. */
export function base64Value(code: number): number {
  return code < 128 ? (DECODE[code] as number) : -1;
}

function isAsciiWhitespace(code: number): boolean {
  return code === 0x09 || code === 0x0a || code === 0x0c || code === 0x0d || code === 0x20;
}

export function toByteArray(text: string): Uint8Array {
  let clean = text;
  for (let i = 0; i < text.length; i++) {
    if (isAsciiWhitespace(text.charCodeAt(i))) {
      clean = text.replace(/[\t\n\f\r ]/g, '');
      break;
    }
  }
  if (clean.length % 4 === 0 && clean.endsWith('=')) {
    clean = clean.endsWith('==') ? clean.slice(0, -2) : clean.slice(0, -1);
  }
  if (clean.length % 4 === 1) throw new Error('Invalid Base64 text');
  const out = decodeBase64Codes(clean.length, (i) => clean.charCodeAt(i));
  if (!out) throw new Error('Invalid Base64 text');
  return out;
}

/**
 * Decodes n character codes of the standard alphabet (no padding) into
 * floor(6n / 8) bytes. Answers null, with the output zero-filled, when a
 * code lies outside the alphabet; key material can be decoded this way
 * without ever becoming a text.
 */
export function decodeBase64Codes(n: number, codeAt: (i: number) => number): Uint8Array | null {
  const out = new Uint8Array(Math.floor((n * 6) / 8));
  let acc = 0;
  let bits = 0;
  let o = 0;
  for (let i = 0; i < n; i++) {
    const v = base64Value(codeAt(i));
    if (v < 0) {
      out.fill(0);
      return null;
    }
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
  }
  acc = 0;
  return out;
}

export function fromByteArray(bytes: Uint8Array): string {
  const parts: string[] = [];
  const chunk = 3 * 10922; // a multiple of 3 keeps every slice free of padding
  for (let start = 0; start < bytes.length; start += chunk) {
    const end = Math.min(start + chunk, bytes.length);
    let s = '';
    let i = start;
    for (; i + 2 < end; i += 3) {
      const n = ((bytes[i] as number) << 16) | ((bytes[i + 1] as number) << 8) | (bytes[i + 2] as number);
      s += ALPHABET[n >> 18]! + ALPHABET[(n >> 12) & 63]! + ALPHABET[(n >> 6) & 63]! + ALPHABET[n & 63]!;
    }
    if (end - i === 1) {
      const n = (bytes[i] as number) << 16;
      s += ALPHABET[n >> 18]! + ALPHABET[(n >> 12) & 63]! + '==';
    } else if (end - i === 2) {
      const n = ((bytes[i] as number) << 16) | ((bytes[i + 1] as number) << 8);
      s += ALPHABET[n >> 18]! + ALPHABET[(n >> 12) & 63]! + ALPHABET[(n >> 6) & 63]! + '=';
    }
    parts.push(s);
  }
  return parts.join('');
}
