// The primitives of the Noise channel: X25519 and ChaCha20-Poly1305 from the
// pinned library, SHA-256, HMAC and randomness from the web view.

import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { TransferError } from './transferError';

export const DH_BYTES = 32;
export const TAG_BYTES = 16;

/** The X25519 base point u = 9. */
export const BASEPOINT: Uint8Array = (() => {
  const b = new Uint8Array(32);
  b[0] = 9;
  return b;
})();

type Bytes = Uint8Array<ArrayBuffer>;

function ab(bytes: Uint8Array): Bytes {
  return bytes as Bytes;
}

export function randomBytes(n: number): Uint8Array {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

export function dh(privateKey: Uint8Array, publicKey: Uint8Array): Uint8Array {
  if (privateKey.length !== DH_BYTES || publicKey.length !== DH_BYTES) {
    throw new TransferError('handshake', 'Bad key length');
  }
  let shared: Uint8Array;
  try {
    shared = x25519.scalarMult(privateKey, publicKey);
  } catch (e) {
    throw new TransferError('handshake', 'Key agreement failed', e);
  }
  // A low-order public key gives all zeros: the peer would learn nothing secret.
  let any = 0;
  for (const b of shared) any |= b;
  if (any === 0) throw new TransferError('handshake', 'Key agreement failed');
  return shared;
}

export function noisePublicKey(privateKey: Uint8Array): Uint8Array {
  if (privateKey.length !== DH_BYTES) throw new TransferError('handshake', 'Bad key length');
  return x25519.scalarMult(privateKey, BASEPOINT);
}

export function generateNoiseKeyPair(): { privateKey: Uint8Array; publicKey: Uint8Array } {
  const privateKey = randomBytes(DH_BYTES);
  return { privateKey, publicKey: noisePublicKey(privateKey) };
}

export async function sha256(data: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', ab(data)));
}

export async function hmac(key: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  const k = await globalThis.crypto.subtle.importKey('raw', ab(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return new Uint8Array(await globalThis.crypto.subtle.sign('HMAC', k, ab(data)));
}

function nonceOf(counter: bigint): Uint8Array {
  const nonce = new Uint8Array(12);
  new DataView(nonce.buffer).setBigUint64(4, counter, true);
  return nonce;
}

export function seal(key: Uint8Array, counter: bigint, associatedData: Uint8Array, plaintext: Uint8Array): Uint8Array {
  return chacha20poly1305(key, nonceOf(counter), associatedData).encrypt(plaintext);
}

/** Throws on a ciphertext shorter than its tag or one that fails authentication. */
export function open(key: Uint8Array, counter: bigint, associatedData: Uint8Array, ciphertext: Uint8Array): Uint8Array {
  return chacha20poly1305(key, nonceOf(counter), associatedData).decrypt(ciphertext);
}
