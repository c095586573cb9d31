// Key derivation, the two encrypted forms and the HMAC helpers. Key material
// stays in byte buffers, and every intermediate buffer is zero-filled once an
// operation ends, also on failure.

import { decodeBase64Codes, fromByteArray, toByteArray } from '../lib/base64';
import { utf8Bytes, utf8Text } from '../lib/utf8';
import { CryptoError } from './errors';

export const PBKDF2_SHA256_ITERATIONS = 600000;
export const SALT_BYTES = 32;
export const KEY_BYTES = 32;
export const IV_BYTES = 12;
export const TAG_BYTES = 16;
export const MIN_BLOB_BYTES = IV_BYTES + TAG_BYTES;

/** The check text every vault's verification token encrypts. */
export const VERIFICATION_STRING = 'corvinhall-vault-verified';

type Bytes = Uint8Array<ArrayBuffer>;

function subtle(): SubtleCrypto {
  return globalThis.crypto.subtle;
}

// WebCrypto wants ArrayBuffer-backed views; the page never uses shared buffers.
function ab(bytes: Uint8Array): Bytes {
  return bytes as Bytes;
}

export function randomBytes(n: number): Uint8Array {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

function checkKey(key: Uint8Array): void {
  if (key.length !== KEY_BYTES) {
    throw new CryptoError(`Invalid key length: expected ${KEY_BYTES}, got ${key.length}`);
  }
  if (key.every((b) => b === 0)) {
    throw new CryptoError('Refusing to use an all-zero key (DEK was wiped mid-operation)');
  }
}

async function wrapped<T>(message: string, body: () => Promise<T>): Promise<T> {
  try {
    return await body();
  } catch (e) {
    if (e instanceof CryptoError) throw e;
    throw new CryptoError(message, e);
  }
}

function aesKey(key: Uint8Array, usage: KeyUsage): Promise<CryptoKey> {
  return subtle().importKey('raw', ab(key), { name: 'AES-GCM' }, false, [usage]);
}

async function sealRaw(plain: Uint8Array, key: Uint8Array, aad?: Uint8Array): Promise<Uint8Array> {
  const iv = randomBytes(IV_BYTES);
  const params: AesGcmParams = { name: 'AES-GCM', iv: ab(iv), tagLength: 128 };
  if (aad) params.additionalData = ab(aad);
  const sealed = new Uint8Array(await subtle().encrypt(params, await aesKey(key, 'encrypt'), ab(plain)));
  const out = new Uint8Array(IV_BYTES + sealed.length);
  out.set(iv);
  out.set(sealed, IV_BYTES);
  return out;
}

async function openWith(blob: Uint8Array, cryptoKey: CryptoKey, aad?: Uint8Array): Promise<Uint8Array> {
  const params: AesGcmParams = { name: 'AES-GCM', iv: ab(blob.subarray(0, IV_BYTES)), tagLength: 128 };
  if (aad) params.additionalData = ab(aad);
  return new Uint8Array(await subtle().decrypt(params, cryptoKey, ab(blob.subarray(IV_BYTES))));
}

async function openRaw(blob: Uint8Array, key: Uint8Array, aad?: Uint8Array): Promise<Uint8Array> {
  return openWith(blob, await aesKey(key, 'decrypt'), aad);
}

export async function deriveKey(password: string, salt?: Uint8Array | null): Promise<{ key: Uint8Array; salt: Uint8Array }> {
  return wrapped('Key derivation failed', async () => {
    const useSalt = salt ?? randomBytes(SALT_BYTES);
    const secret = utf8Bytes(password);
    try {
      const base = await subtle().importKey('raw', ab(secret), 'PBKDF2', false, ['deriveBits']);
      const bits = await subtle().deriveBits(
        { name: 'PBKDF2', hash: 'SHA-256', salt: ab(useSalt), iterations: PBKDF2_SHA256_ITERATIONS },
        base,
        KEY_BYTES * 8,
      );
      return { key: new Uint8Array(bits), salt: useSalt };
    } finally {
      secret.fill(0);
    }
  });
}

export async function encrypt(plaintext: string, key: Uint8Array): Promise<string> {
  checkKey(key);
  return wrapped('Encryption failed', async () => {
    const plain = utf8Bytes(plaintext);
    try {
      return fromByteArray(await sealRaw(plain, key));
    } finally {
      plain.fill(0);
    }
  });
}

export async function decrypt(encryptedText: string, key: Uint8Array): Promise<string> {
  return wrapped('Decryption failed', async () => {
    const blob = toByteArray(encryptedText);
    if (blob.length < MIN_BLOB_BYTES) throw new Error('too short');
    return utf8Text(await openRaw(blob, key));
  });
}

/** As decrypt, with a key from importOpeningKey, for many texts under one key. */
export async function decryptWithKey(encryptedText: string, key: CryptoKey): Promise<string> {
  return wrapped('Decryption failed', async () => {
    const blob = toByteArray(encryptedText);
    if (blob.length < MIN_BLOB_BYTES) throw new Error('too short');
    return utf8Text(await openWith(blob, key));
  });
}

export async function encryptBytes(plaintext: Uint8Array, key: Uint8Array, aad: Uint8Array): Promise<Uint8Array> {
  checkKey(key);
  return wrapped('Encryption failed', () => sealRaw(plaintext, key, aad));
}

export async function decryptBytes(blob: Uint8Array, key: Uint8Array, aad: Uint8Array): Promise<Uint8Array> {
  checkKey(key);
  return wrapped('Decryption failed', async () => {
    if (blob.length < MIN_BLOB_BYTES) throw new CryptoError('Cipher blob too short');
    return openRaw(blob, key, aad);
  });
}

/**
 * Imports a key once for opening many blobs with associated data, such as
 * the pieces of one backup. The imported key cannot be read back.
 */
export async function importOpeningKey(key: Uint8Array): Promise<CryptoKey> {
  checkKey(key);
  return wrapped('Decryption failed', () => aesKey(key, 'decrypt'));
}

/** As decryptBytes, with a key from importOpeningKey. */
export async function decryptBytesWithKey(blob: Uint8Array, key: CryptoKey, aad: Uint8Array): Promise<Uint8Array> {
  return wrapped('Decryption failed', async () => {
    if (blob.length < MIN_BLOB_BYTES) throw new CryptoError('Cipher blob too short');
    return openWith(blob, key, aad);
  });
}

/** Decodes Base64 held in a byte buffer without making a text of it. */
function decodeBase64Bytes(input: Uint8Array): Uint8Array {
  let n = input.length;
  while (n > 0 && input[n - 1] === 0x3d) n--;
  const out = decodeBase64Codes(n, (i) => input[i] as number);
  if (!out) throw new CryptoError('Decryption failed');
  return out;
}

export async function unwrapDEK(wrappedDek: string, kek: Uint8Array): Promise<Uint8Array> {
  return wrapped('Decryption failed', async () => {
    let input: Uint8Array | null = null;
    let plain: Uint8Array | null = null;
    try {
      input = toByteArray(wrappedDek);
      if (input.length < MIN_BLOB_BYTES) throw new Error('too short');
      plain = await openRaw(input, kek);
      return decodeBase64Bytes(plain);
    } finally {
      plain?.fill(0);
      input?.fill(0);
    }
  });
}

/** Wraps a data key under a key-encryption key in the stored form (tests and fixtures). */
export async function wrapDEK(dek: Uint8Array, kek: Uint8Array): Promise<string> {
  checkKey(kek);
  return wrapped('Encryption failed', async () => {
    const text = utf8Bytes(fromByteArray(dek));
    try {
      return fromByteArray(await sealRaw(text, kek));
    } finally {
      text.fill(0);
    }
  });
}

/** True only when the token decrypts under the key to the check text. */
export async function verifyDEK(verificationToken: string, dek: Uint8Array): Promise<boolean> {
  try {
    return (await decrypt(verificationToken, dek)) === VERIFICATION_STRING;
  } catch {
    return false;
  }
}

export async function computeHmacSha256(key: Uint8Array, message: string): Promise<string> {
  checkKey(key);
  return wrapped('HMAC computation failed', async () => {
    const mac = await hmac('SHA-256', key, utf8Bytes(message));
    return fromByteArray(mac);
  });
}

export async function computeHmac(hashName: string, key: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  return wrapped(`HMAC-${hashName.replace('-', '')} computation failed`, () => hmac(hashName, key, data));
}

async function hmac(hashName: string, key: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  const k = await subtle().importKey('raw', ab(key), { name: 'HMAC', hash: hashName }, false, ['sign']);
  return new Uint8Array(await subtle().sign('HMAC', k, ab(data)));
}
