// The page's side of Noise_NKpsk0_25519_ChaChaPoly_SHA256: always the
// responder (it shows the code), one handshake and one channel per session.
// Every secret is zero-filled as soon as it is no longer needed, also on failure.

import { dh, hmac, noisePublicKey, open, randomBytes, seal, sha256, TAG_BYTES } from './primitives';
import { TransferError } from './transferError';
import { utf8Bytes } from '../lib/utf8';

export const NOISE_PROTOCOL_NAME = 'Noise_NKpsk0_25519_ChaChaPoly_SHA256';
export const NOISE_MAX_MESSAGE = 65535;
export const MIN_HANDSHAKE_MESSAGE = 48;

const EMPTY = new Uint8Array(0);

function concat(...parts: Uint8Array[]): Uint8Array {
  let n = 0;
  for (const p of parts) n += p.length;
  const out = new Uint8Array(n);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// ---- transport ----

export interface CipherState {
  encrypt(plaintext: Uint8Array, associatedData?: Uint8Array): Uint8Array;
  decrypt(ciphertext: Uint8Array, associatedData?: Uint8Array): Uint8Array;
  dispose(): void;
  /** The next message counter (for checks). */
  readonly counter: bigint;
}

/** Takes ownership of the key. */
export function createCipherState(key: Uint8Array): CipherState {
  let k: Uint8Array | null = key;
  let n = 0n;
  return {
    get counter() {
      return n;
    },
    encrypt(plaintext, associatedData = EMPTY) {
      if (!k) throw new TransferError('protocol', 'Tunnel closed');
      if (plaintext.length + TAG_BYTES > NOISE_MAX_MESSAGE) throw new TransferError('protocol', 'Message too long');
      const out = seal(k, n, associatedData, plaintext);
      n += 1n;
      return out;
    },
    decrypt(ciphertext, associatedData = EMPTY) {
      if (!k) throw new TransferError('protocol', 'Tunnel closed');
      if (ciphertext.length > NOISE_MAX_MESSAGE) throw new TransferError('protocol', 'Message too long');
      let plain: Uint8Array;
      try {
        plain = open(k, n, associatedData, ciphertext);
      } catch (e) {
        // The counter stays: a tampered message does not shift the next one.
        throw new TransferError('protocol', 'A message from the other phone failed authentication', e);
      }
      n += 1n;
      return plain;
    },
    dispose() {
      if (k) k.fill(0);
      k = null;
    },
  };
}

// ---- symmetric state ----

interface SymmetricState {
  ck: Uint8Array;
  h: Uint8Array;
  k: Uint8Array | null;
  n: bigint;
}

async function hkdf(ck: Uint8Array, ikm: Uint8Array, outputs: 2 | 3): Promise<Uint8Array[]> {
  const temp = await hmac(ck, ikm);
  try {
    const o1 = await hmac(temp, Uint8Array.of(1));
    const o2 = await hmac(temp, concat(o1, Uint8Array.of(2)));
    if (outputs === 2) return [o1, o2];
    const o3 = await hmac(temp, concat(o2, Uint8Array.of(3)));
    return [o1, o2, o3];
  } finally {
    temp.fill(0);
  }
}

async function initSymmetric(protocolName: string): Promise<SymmetricState> {
  const name = utf8Bytes(protocolName);
  let h: Uint8Array;
  if (name.length <= 32) {
    h = new Uint8Array(32);
    h.set(name);
  } else h = await sha256(name);
  return { ck: h.slice(), h, k: null, n: 0n };
}

async function mixHash(s: SymmetricState, data: Uint8Array): Promise<void> {
  s.h = await sha256(concat(s.h, data));
}

function setKey(s: SymmetricState, k: Uint8Array): void {
  s.k?.fill(0);
  s.k = k;
  s.n = 0n;
}

async function mixKey(s: SymmetricState, ikm: Uint8Array): Promise<void> {
  const [ck, k] = (await hkdf(s.ck, ikm, 2)) as [Uint8Array, Uint8Array];
  s.ck.fill(0);
  s.ck = ck;
  setKey(s, k);
}

async function mixKeyAndHash(s: SymmetricState, ikm: Uint8Array): Promise<void> {
  const [ck, th, k] = (await hkdf(s.ck, ikm, 3)) as [Uint8Array, Uint8Array, Uint8Array];
  s.ck.fill(0);
  s.ck = ck;
  await mixHash(s, th);
  setKey(s, k);
}

async function encryptAndHash(s: SymmetricState, plaintext: Uint8Array): Promise<Uint8Array> {
  if (!s.k) throw new TransferError('protocol', 'No key yet');
  const c = seal(s.k, s.n, s.h, plaintext);
  s.n += 1n;
  await mixHash(s, c);
  return c;
}

async function decryptAndHash(s: SymmetricState, ciphertext: Uint8Array): Promise<Uint8Array> {
  if (!s.k) throw new TransferError('protocol', 'No key yet');
  if (ciphertext.length < TAG_BYTES) throw new TransferError('handshake', 'Message shorter than its tag');
  let p: Uint8Array;
  try {
    p = open(s.k, s.n, s.h, ciphertext);
  } catch (e) {
    throw new TransferError('handshake', 'Message failed authentication', e);
  }
  s.n += 1n;
  await mixHash(s, ciphertext);
  return p;
}

async function splitSymmetric(s: SymmetricState): Promise<[Uint8Array, Uint8Array]> {
  return (await hkdf(s.ck, EMPTY, 2)) as [Uint8Array, Uint8Array];
}

function wipeSymmetric(s: SymmetricState): void {
  s.ck.fill(0);
  s.h.fill(0);
  s.k?.fill(0);
  s.k = null;
}

/** The symmetric-state steps, for an initiator in tests. */
export const symmetric = {
  init: initSymmetric,
  mixHash,
  mixKey,
  mixKeyAndHash,
  encryptAndHash,
  decryptAndHash,
  split: splitSymmetric,
  wipe: wipeSymmetric,
};
export type { SymmetricState };

// ---- responder handshake ----

export type HandshakeStep = 'read1' | 'write2' | 'done' | 'failed';

export interface SplitChannel {
  /** Sends to the initiator (the second cipher of the split). */
  send: CipherState;
  /** Receives from the initiator (the first cipher of the split). */
  recv: CipherState;
  handshakeHash: Uint8Array;
}

export interface HandshakeState {
  readonly step: HandshakeStep;
  readMessage(message: Uint8Array): Promise<Uint8Array>;
  writeMessage(payload: Uint8Array): Promise<Uint8Array>;
  split(): SplitChannel;
  dispose(): void;
}

export interface ResponderOptions {
  staticPrivateKey: Uint8Array;
  psk: Uint8Array;
  prologue: Uint8Array;
  ephemeralPrivateKey?: Uint8Array;
}

function outOfOrder(current: HandshakeStep, wanted: HandshakeStep): TransferError {
  return new TransferError('protocol', `Handshake step out of order (${current}, wanted ${wanted})`);
}

export async function createResponder(options: ResponderOptions): Promise<HandshakeState> {
  if (!(options.psk instanceof Uint8Array) || options.psk.length !== 32) {
    throw new TransferError('handshake', 'Bad code keys');
  }
  if (!(options.staticPrivateKey instanceof Uint8Array) || options.staticPrivateKey.length !== 32) {
    throw new TransferError('handshake', 'Bad code keys');
  }
  if (options.ephemeralPrivateKey !== undefined && options.ephemeralPrivateKey.length !== 32) {
    throw new TransferError('handshake', 'Bad code keys');
  }
  // Copies: the caller wipes its own.
  const s = options.staticPrivateKey.slice();
  const psk = options.psk.slice();
  const e = options.ephemeralPrivateKey ? options.ephemeralPrivateKey.slice() : randomBytes(32);
  let sym: SymmetricState;
  try {
    sym = await initSymmetric(NOISE_PROTOCOL_NAME);
    await mixHash(sym, options.prologue);
    await mixHash(sym, noisePublicKey(s));
  } catch (err) {
    s.fill(0);
    psk.fill(0);
    e.fill(0);
    throw err instanceof TransferError ? err : new TransferError('handshake', 'Handshake failed', err);
  }
  let step: HandshakeStep = 'read1';
  let re: Uint8Array | null = null;
  let result: SplitChannel | null = null;

  const wipe = () => {
    s.fill(0);
    psk.fill(0);
    e.fill(0);
    re?.fill(0);
    wipeSymmetric(sym);
  };
  const fail = (err: unknown): never => {
    step = 'failed';
    wipe();
    throw err instanceof TransferError ? err : new TransferError('handshake', 'Handshake failed', err);
  };

  return {
    get step() {
      return step;
    },
    async readMessage(message) {
      if (step !== 'read1') throw outOfOrder(step, 'read1');
      try {
        if (message.length < MIN_HANDSHAKE_MESSAGE || message.length > NOISE_MAX_MESSAGE) {
          throw new TransferError('handshake', 'Handshake message has the wrong length');
        }
        await mixKeyAndHash(sym, psk);
        re = message.slice(0, 32);
        await mixHash(sym, re);
        await mixKey(sym, re);
        const es = dh(s, re);
        try {
          await mixKey(sym, es);
        } finally {
          es.fill(0);
        }
        const payload = await decryptAndHash(sym, message.subarray(32));
        step = 'write2';
        return payload;
      } catch (err) {
        return fail(err);
      }
    },
    async writeMessage(payload) {
      if (step !== 'write2') throw outOfOrder(step, 'write2');
      try {
        const ePub = noisePublicKey(e);
        await mixHash(sym, ePub);
        await mixKey(sym, ePub);
        const ee = dh(e, re as Uint8Array);
        try {
          await mixKey(sym, ee);
        } finally {
          ee.fill(0);
        }
        const body = await encryptAndHash(sym, payload);
        const [k1, k2] = await splitSymmetric(sym);
        result = { send: createCipherState(k2), recv: createCipherState(k1), handshakeHash: sym.h.slice() };
        wipe();
        step = 'done';
        return concat(ePub, body);
      } catch (err) {
        return fail(err);
      }
    },
    split() {
      if (step !== 'done' || !result) throw new TransferError('protocol', 'Handshake not finished');
      return result;
    },
    dispose() {
      if (step === 'done' || step === 'failed') return;
      step = 'failed';
      wipe();
    },
  };
}
