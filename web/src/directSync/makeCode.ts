// Making a code for one session: fresh static key pair and pre-shared key,
// the code text, and the responder bound to that text through its prologue.

import { CODE_LIFETIME_MS, encodeTransferCode } from './code';
import { createResponder, type HandshakeState } from './noise';
import { generateNoiseKeyPair, randomBytes } from './primitives';
import { utf8Bytes } from '../lib/utf8';

export interface MadeCode {
  code: string;
  expiresAt: number;
  responder: HandshakeState;
}

export async function makeCode(
  listener: { port: number; addresses: readonly string[] },
  nowMs: number,
  prefix: string,
  prologuePrefix: string,
): Promise<MadeCode> {
  const expiresAt = nowMs + CODE_LIFETIME_MS;
  const pair = generateNoiseKeyPair();
  const psk = randomBytes(32);
  try {
    const code = encodeTransferCode(
      { addresses: listener.addresses, port: listener.port, publicKey: pair.publicKey, psk, expiresAt },
      prefix,
    );
    const responder = await createResponder({
      staticPrivateKey: pair.privateKey,
      psk,
      prologue: utf8Bytes(prologuePrefix + code),
    });
    return { code, expiresAt, responder };
  } finally {
    pair.privateKey.fill(0);
    psk.fill(0);
  }
}
