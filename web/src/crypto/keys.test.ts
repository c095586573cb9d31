import { afterEach, describe, expect, it, vi } from 'vitest';
import { fromByteArray, toByteArray } from '../lib/base64';
import { utf8Bytes } from '../lib/utf8';
import { CryptoError } from './errors';
import {
  computeHmac,
  computeHmacSha256,
  decrypt,
  decryptBytes,
  deriveKey,
  encrypt,
  encryptBytes,
  unwrapDEK,
  VERIFICATION_STRING,
  verifyDEK,
  wrapDEK,
} from './keys';
import { sha256, sha256Hex } from './sha256';

const hex = (s: string) => Uint8Array.from(s.match(/../g)!.map((b) => parseInt(b, 16)));
const toHex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
const key = (fill: number) => new Uint8Array(32).fill(fill);

async function failure(p: Promise<unknown>): Promise<CryptoError> {
  const e = await p.then(
    () => {
      throw new Error('expected a failure');
    },
    (err: unknown) => err,
  );
  expect(e).toBeInstanceOf(CryptoError);
  return e as CryptoError;
}

describe('known answers', () => {
  // NIST GCM test case 16 (AES-256, associated data) as one bound blob: IV, ciphertext, tag.
  const gcm16 = {
    key: hex('feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308'),
    blob: hex(
      'cafebabefacedbaddecaf888' +
        '522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662' +
        '76fc6ece0f4e1768cddf8853bb2d551b',
    ),
    aad: hex('feedfacedeadbeeffeedfacedeadbeefabaddad2'),
    plain:
      'd9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39',
  };

  it('opens the NIST AES-256-GCM vector with associated data', async () => {
    expect(toHex(await decryptBytes(gcm16.blob, gcm16.key, gcm16.aad))).toBe(gcm16.plain);
  });

  it('opens the NIST all-zero vector as encrypted text', async () => {
    // Test case 14: zero key, zero IV, 16 zero bytes; decrypt makes no key check.
    const blob = hex('000000000000000000000000' + 'cea7403d4d606b6e074ec5d3baf39d18' + 'd0d1c8a799996bf0265b98b5d48ab919');
    expect(await decrypt(fromByteArray(blob), new Uint8Array(32))).toBe('\0'.repeat(16));
  });

  it.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    ],
    ['a'.repeat(1000000), 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0'],
  ])('sha256 of a %#th FIPS message', (message, digest) => {
    expect(sha256Hex(utf8Bytes(message))).toBe(digest);
  });

  it('sha256 agrees with the platform digest across block boundaries', async () => {
    for (const n of [55, 56, 63, 64, 65, 119, 120, 1000]) {
      const data = Uint8Array.from({ length: n }, (_, i) => (i * 31 + n) & 255);
      const platform = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
      expect(toHex(sha256(data)), `length ${n}`).toBe(toHex(platform));
    }
  });

  it('HMAC-SHA256 matches RFC 4231 case 2', async () => {
    const mac = await computeHmac('SHA-256', utf8Bytes('Jefe'), utf8Bytes('what do ya want for nothing?'));
    expect(toHex(mac)).toBe('5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843');
  });

  it('computeHmacSha256 is the Base64 of computeHmac for the same key and bytes', async () => {
    const k = key(7);
    const raw = await computeHmac('SHA-256', k, utf8Bytes('héllo'));
    expect(await computeHmacSha256(k, 'héllo')).toBe(fromByteArray(raw));
  });

  it('derives with PBKDF2-SHA256 at 600,000 iterations', async () => {
    // Computed independently with OpenSSL's PBKDF2.
    const { key: k, salt } = await deriveKey('correct horse', new Uint8Array(32).fill(1));
    expect(toHex(k)).toBe('f1649fc41f886b1f339761bf3a1f58414b39db49adf3a266e2909ce2d2488976');
    expect(salt).toEqual(new Uint8Array(32).fill(1));
  });

  it('draws a fresh 32-byte salt when none is given', async () => {
    const a = await deriveKey('pw');
    const b = await deriveKey('pw');
    expect(a.salt.length).toBe(32);
    expect(toHex(a.salt)).not.toBe(toHex(b.salt));
    expect(toHex(a.key)).not.toBe(toHex(b.key));
  });
});

describe('stored forms', () => {
  it('the empty text encrypts to 40 characters and back', async () => {
    const text = await encrypt('', key(1));
    expect(text).toHaveLength(40);
    expect(toByteArray(text)).toHaveLength(28);
    expect(await decrypt(text, key(1))).toBe('');
  });

  it('a wrapped key is 96 characters and a verification token 72', async () => {
    const dek = key(9);
    const kek = key(3);
    const wrappedDek = await wrapDEK(dek, kek);
    const token = await encrypt(VERIFICATION_STRING, dek);
    expect(VERIFICATION_STRING).toMatch(/^[\x20-\x7e]{25}$/);
    expect(wrappedDek).toHaveLength(96);
    expect(token).toHaveLength(72);
    expect(await decrypt(wrappedDek, kek)).toBe(fromByteArray(dek));
    expect(await unwrapDEK(wrappedDek, kek)).toEqual(dek);
    expect(await verifyDEK(token, dek)).toBe(true);
    expect(await verifyDEK(token, key(8))).toBe(false);
  });

  it('every encryption uses a fresh IV', async () => {
    const a = await encrypt('same', key(1));
    const b = await encrypt('same', key(1));
    expect(a).not.toBe(b);
  });

  it('decodes malformed UTF-8 to U+FFFD and drops a leading byte-order mark', async () => {
    const k = key(2);
    const bomText = fromByteArray(await encryptBytes(hex('efbbbf41ff42'), k, new Uint8Array()));
    expect(await decrypt(bomText, k)).toBe('A\uFFFDB');
  });
});

describe('refusals', () => {
  const cases: { name: string; run: () => Promise<unknown>; message: string }[] = [
    {
      name: 'encrypt with a 31-byte key',
      run: () => encrypt('x', new Uint8Array(31).fill(1)),
      message: 'Invalid key length: expected 32, got 31',
    },
    {
      name: 'encrypt with an all-zero key',
      run: () => encrypt('x', new Uint8Array(32)),
      message: 'Refusing to use an all-zero key (DEK was wiped mid-operation)',
    },
    {
      name: 'encryptBytes with an all-zero key',
      run: () => encryptBytes(new Uint8Array(1), new Uint8Array(32), new Uint8Array()),
      message: 'Refusing to use an all-zero key (DEK was wiped mid-operation)',
    },
    {
      name: 'computeHmacSha256 with a 16-byte key',
      run: () => computeHmacSha256(new Uint8Array(16).fill(1), 'm'),
      message: 'Invalid key length: expected 32, got 16',
    },
    {
      name: 'encryptBytes with a 33-byte key',
      run: () => encryptBytes(new Uint8Array(1), new Uint8Array(33).fill(1), new Uint8Array()),
      message: 'Invalid key length: expected 32, got 33',
    },
    {
      name: 'computeHmacSha256 with an all-zero key',
      run: () => computeHmacSha256(new Uint8Array(32), 'm'),
      message: 'Refusing to use an all-zero key (DEK was wiped mid-operation)',
    },
    {
      name: 'decryptBytes of 27 bytes',
      run: () => decryptBytes(new Uint8Array(27), key(1), new Uint8Array()),
      message: 'Cipher blob too short',
    },
    {
      // The key is checked before anything else, the blob's length included.
      name: 'decryptBytes of 27 bytes with a wiped key',
      run: () => decryptBytes(new Uint8Array(27), new Uint8Array(32), new Uint8Array()),
      message: 'Refusing to use an all-zero key (DEK was wiped mid-operation)',
    },
    {
      name: 'decryptBytes of 27 bytes with a 16-byte key',
      run: () => decryptBytes(new Uint8Array(27), new Uint8Array(16).fill(1), new Uint8Array()),
      message: 'Invalid key length: expected 32, got 16',
    },
    {
      name: 'unwrapDEK with a 31-byte key',
      run: () => unwrapDEK('A'.repeat(96), new Uint8Array(31)),
      message: 'Decryption failed',
    },
    { name: 'decrypt of text that is not Base64', run: () => decrypt('!!!!', key(1)), message: 'Decryption failed' },
    {
      name: 'decrypt of a short blob',
      run: () => decrypt(fromByteArray(new Uint8Array(20)), key(1)),
      message: 'Decryption failed',
    },
    { name: 'decrypt with a 31-byte key', run: () => decrypt('A'.repeat(40), new Uint8Array(31)), message: 'Decryption failed' },
    {
      name: 'decrypt with an all-zero key',
      run: () => decrypt('A'.repeat(40), new Uint8Array(32)),
      message: 'Decryption failed',
    },
    { name: 'unwrapDEK of an empty text', run: () => unwrapDEK('', key(1)), message: 'Decryption failed' },
    {
      name: 'HMAC with an unknown hash',
      run: () => computeHmac('SHA-999', key(1), new Uint8Array()),
      message: 'HMAC-SHA999 computation failed',
    },
  ];
  it.each(cases)('$name', async ({ run, message }) => {
    expect((await failure(run())).message).toBe(message);
  });

  it('a wrapped failure carries the underlying one as its cause', async () => {
    const e = await failure(decrypt(fromByteArray(new Uint8Array(40)), key(1)));
    expect(e.message).toBe('Decryption failed');
    expect(e.cause).toBeInstanceOf(Error);
    expect(e.cause).not.toBeInstanceOf(CryptoError);
  });

  it('tampered ciphertext, tag and associated data fail to open', async () => {
    const k = key(4);
    const aad = utf8Bytes('piece 1');
    const blob = await encryptBytes(utf8Bytes('payload'), k, aad);
    for (const at of [0, 12, blob.length - 1]) {
      const bad = blob.slice();
      bad[at]! ^= 1;
      expect((await failure(decryptBytes(bad, k, aad))).message).toBe('Decryption failed');
    }
    expect((await failure(decryptBytes(blob, k, utf8Bytes('piece 2')))).message).toBe('Decryption failed');
    expect(await decryptBytes(await encryptBytes(new Uint8Array(), k, aad), k, aad)).toEqual(new Uint8Array());
    const text = await encrypt('secret', k);
    const chars = text.split('');
    chars[20] = chars[20] === 'A' ? 'B' : 'A';
    expect((await failure(decrypt(chars.join(''), k))).message).toBe('Decryption failed');
  });

  it('unwrapDEK refuses a wrong key and a plaintext outside the Base64 alphabet', async () => {
    const kek = key(5);
    const wrappedDek = await wrapDEK(key(6), kek);
    expect((await failure(unwrapDEK(wrappedDek, key(7)))).message).toBe('Decryption failed');
    const notBase64 = fromByteArray(await encryptBytes(utf8Bytes('AAAA*AAA'), kek, new Uint8Array()));
    const e = await failure(unwrapDEK(notBase64, kek));
    expect(e.message).toBe('Decryption failed');
  });
});

describe('unwrapping leaves no copy of the data key behind', () => {
  afterEach(() => vi.restoreAllMocks());

  /** Records every plaintext buffer the platform hands back from a decryption. */
  function capturePlaintexts(): ArrayBuffer[] {
    const seen: ArrayBuffer[] = [];
    const original = crypto.subtle.decrypt.bind(crypto.subtle);
    vi.spyOn(crypto.subtle, 'decrypt').mockImplementation(async (...args: Parameters<SubtleCrypto['decrypt']>) => {
      const plain = await original(...args);
      seen.push(plain);
      return plain;
    });
    return seen;
  }

  const cases: { name: string; plaintext: () => Uint8Array; opens: boolean }[] = [
    { name: 'a good wrapped key', plaintext: () => utf8Bytes(fromByteArray(key(6))), opens: true },
    { name: 'a plaintext outside the Base64 alphabet', plaintext: () => utf8Bytes('AAAA*AAA'), opens: false },
  ];
  it.each(cases)('$name: the decrypted text is zero-filled', async ({ plaintext, opens }) => {
    const kek = key(5);
    const wrappedDek = fromByteArray(await encryptBytes(plaintext(), kek, new Uint8Array()));
    const seen = capturePlaintexts();
    const unwrapping = unwrapDEK(wrappedDek, kek);
    if (opens) expect(await unwrapping).toEqual(key(6));
    else expect((await failure(unwrapping)).message).toBe('Decryption failed');
    expect(seen).toHaveLength(1);
    expect(new Uint8Array(seen[0]!).every((b) => b === 0)).toBe(true);
  });
});
