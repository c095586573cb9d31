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
  // eslint-disable-next-line no-useless-assignment -- the last key bits do not stay in the accumulator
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

const DECODE_BYTE = new Uint8Array(256).fill(255);
for (let i = 0; i < ALPHABET.length; i++) DECODE_BYTE[ALPHABET.charCodeAt(i)] = i;
const asciiDecoder = new TextDecoder('latin1');

type NativeFromBase64 = (text: string) => Uint8Array;

function nativeFromBase64(): NativeFromBase64 | undefined {
  return (Uint8Array as unknown as { fromBase64?: NativeFromBase64 }).fromBase64;
}

const ASCII_WHITESPACE_BYTES = [0x20, 0x0a, 0x0d, 0x09, 0x0c];

// The engine looks for one byte far faster than a pattern scans a text.
function hasAsciiWhitespace(ascii: Uint8Array): boolean {
  return ASCII_WHITESPACE_BYTES.some((b) => ascii.includes(b));
}

/**
 * Decodes Base64 held as ASCII bytes, with the rules of toByteArray; with
 * `unspaced`, white space is refused instead of skipped. Uses the engine's
 * own decoder where it has one; otherwise decodes four characters at a time
 * without making a text.
 */
export function decodeBase64Ascii(ascii: Uint8Array, options?: { unspaced?: boolean }): Uint8Array {
  const native = nativeFromBase64();
  if (native) {
    if (options?.unspaced && hasAsciiWhitespace(ascii)) throw new Error('Invalid Base64 text');
    return native.call(Uint8Array, asciiDecoder.decode(ascii));
  }
  const out = decodeUnspaced(ascii);
  if (out) return out;
  if (options?.unspaced) throw new Error('Invalid Base64 text');
  // White space is rare: it is looked for only once the plain form failed.
  const unspaced = ascii.filter((b) => !isAsciiWhitespace(b));
  const retried = unspaced.length < ascii.length ? decodeUnspaced(unspaced) : null;
  if (!retried) throw new Error('Invalid Base64 text');
  return retried;
}

function decodeUnspaced(src: Uint8Array): Uint8Array | null {
  let n = src.length;
  if (n % 4 === 0 && n > 0 && src[n - 1] === 0x3d) n -= src[n - 2] === 0x3d ? 2 : 1;
  const rest = n % 4;
  if (rest === 1) return null;
  const out = new Uint8Array(Math.floor((n * 6) / 8));
  const full = n - rest;
  let o = 0;
  for (let i = 0; i < full; i += 4) {
    const a = DECODE_BYTE[src[i]!]!;
    const b = DECODE_BYTE[src[i + 1]!]!;
    const c = DECODE_BYTE[src[i + 2]!]!;
    const d = DECODE_BYTE[src[i + 3]!]!;
    if ((a | b | c | d) > 63) return null;
    out[o] = (a << 2) | (b >> 4);
    out[o + 1] = (b << 4) | (c >> 2);
    out[o + 2] = (c << 6) | d;
    o += 3;
  }
  if (rest > 0) {
    const a = DECODE_BYTE[src[full]!]!;
    const b = DECODE_BYTE[src[full + 1]!]!;
    const c = rest === 3 ? DECODE_BYTE[src[full + 2]!]! : 0;
    if ((a | b | c) > 63) return null;
    out[o] = (a << 2) | (b >> 4);
    if (rest === 3) out[o + 1] = (b << 4) | (c >> 2);
  }
  return out;
}
