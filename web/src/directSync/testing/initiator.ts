// The phone's side of the handshake, for tests of the responder and the
// session: the same Noise steps in the initiator's order.

import { createCipherState, NOISE_PROTOCOL_NAME, symmetric, type CipherState } from '../noise';
import { dh, noisePublicKey, randomBytes } from '../primitives';

export interface TestInitiator {
  writeMessage(payload: Uint8Array): Promise<Uint8Array>;
  readMessage(message: Uint8Array): Promise<Uint8Array>;
  /** After readMessage: the phone sends with `send`. */
  channel(): { send: CipherState; recv: CipherState; handshakeHash: Uint8Array };
}

export async function testInitiator(options: {
  responderPublic: Uint8Array;
  psk: Uint8Array;
  prologue: Uint8Array;
  ephemeralPrivateKey?: Uint8Array;
}): Promise<TestInitiator> {
  const sym = await symmetric.init(NOISE_PROTOCOL_NAME);
  await symmetric.mixHash(sym, options.prologue);
  await symmetric.mixHash(sym, options.responderPublic);
  const e = options.ephemeralPrivateKey ?? randomBytes(32);
  let result: { send: CipherState; recv: CipherState; handshakeHash: Uint8Array } | null = null;
  return {
    async writeMessage(payload) {
      await symmetric.mixKeyAndHash(sym, options.psk);
      const ePub = noisePublicKey(e);
      await symmetric.mixHash(sym, ePub);
      await symmetric.mixKey(sym, ePub);
      await symmetric.mixKey(sym, dh(e, options.responderPublic));
      const c = await symmetric.encryptAndHash(sym, payload);
      const out = new Uint8Array(32 + c.length);
      out.set(ePub);
      out.set(c, 32);
      return out;
    },
    async readMessage(message) {
      const re = message.slice(0, 32);
      await symmetric.mixHash(sym, re);
      await symmetric.mixKey(sym, re);
      await symmetric.mixKey(sym, dh(e, re));
      const p = await symmetric.decryptAndHash(sym, message.subarray(32));
      const [k1, k2] = await symmetric.split(sym);
      result = { send: createCipherState(k1), recv: createCipherState(k2), handshakeHash: sym.h.slice() };
      return p;
    },
    channel() {
      if (!result) throw new Error('handshake not finished');
      return result;
    },
  };
}
