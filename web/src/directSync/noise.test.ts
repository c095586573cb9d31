import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { describe, expect, it } from 'vitest';
import { createCipherState, createResponder } from './noise';
import { dh, noisePublicKey, randomBytes } from './primitives';
import { TransferError } from './transferError';
import { testInitiator } from './testing/initiator';

const VECTORS = '/usr/share/gocode/src/github.com/flynn/noise/vectors.txt';
// Tests run from the page's folder.
const INITIATOR = resolve(process.cwd(), '../tools/noise_initiator.py');

const hex = (s: string) => Uint8Array.from(s.match(/../g) ?? [], (h) => parseInt(h, 16));
const toHex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');

interface Vector {
  [key: string]: string;
}

function vectors(name: string): Vector[] {
  if (!existsSync(VECTORS)) throw new Error(`${VECTORS} is missing: run scripts/setup`);
  const out: Vector[] = [];
  for (const block of readFileSync(VECTORS, 'utf8').split(/\n\s*\n/)) {
    const v: Vector = {};
    for (const line of block.split('\n')) {
      const at = line.indexOf('=');
      if (at > 0) v[line.slice(0, at)] = line.slice(at + 1);
    }
    if (v.handshake === name) out.push(v);
  }
  return out;
}

async function errorOf(p: Promise<unknown>): Promise<TransferError> {
  try {
    await p;
  } catch (e) {
    expect(e).toBeInstanceOf(TransferError);
    return e as TransferError;
  }
  throw new Error('did not throw');
}

describe('Noise_NKpsk0_25519_ChaChaPoly_SHA256 responder', () => {
  const published = vectors('Noise_NKpsk0_25519_ChaChaPoly_SHA256');

  it('has published vectors to check', () => {
    expect(published.length).toBeGreaterThanOrEqual(2);
  });

  it.each(published.map((v, i) => [i, v] as const))('passes published vector %i', async (_i, v) => {
    const r = await createResponder({
      staticPrivateKey: hex(v.resp_static!),
      psk: hex(v.preshared_key!),
      prologue: hex(v.prologue ?? ''),
      ephemeralPrivateKey: hex(v.gen_resp_ephemeral!),
    });
    expect(toHex(await r.readMessage(hex(v.msg_0_ciphertext!)))).toBe(v.msg_0_payload);
    expect(toHex(await r.writeMessage(hex(v.msg_1_payload!)))).toBe(v.msg_1_ciphertext);
    const { send, recv, handshakeHash } = r.split();
    if (v.handshake_hash) expect(toHex(handshakeHash)).toBe(v.handshake_hash);
    expect(toHex(recv.decrypt(hex(v.msg_2_ciphertext!)))).toBe(v.msg_2_payload);
    expect(toHex(send.encrypt(hex(v.msg_3_payload!)))).toBe(v.msg_3_ciphertext);
    for (let i = 4; v[`msg_${i}_ciphertext`]; i++) {
      const c =
        i % 2 === 0 ? toHex(recv.decrypt(hex(v[`msg_${i}_ciphertext`]!))) : toHex(send.encrypt(hex(v[`msg_${i}_payload`]!)));
      expect(c).toBe(i % 2 === 0 ? v[`msg_${i}_payload`] : v[`msg_${i}_ciphertext`]);
    }
  });

  it('completes a handshake and a channel with an independent initiator', async () => {
    const staticKey = randomBytes(32);
    const psk = randomBytes(32);
    const prologue = new TextEncoder().encode('corvinhall-direct-sync-v1|corvinhall-sync:1:abc');
    const child = spawn('/usr/bin/python3', [INITIATOR, toHex(noisePublicKey(staticKey)), toHex(psk), toHex(prologue), '0201']);
    const lines = createInterface({ input: child.stdout });
    const queue: string[] = [];
    const waiters: ((l: string) => void)[] = [];
    lines.on('line', (l) => (waiters.length ? waiters.shift()!(l) : queue.push(l)));
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += String(d)));
    const next = () =>
      new Promise<string>((resolve, reject) => {
        if (queue.length) return resolve(queue.shift()!);
        waiters.push(resolve);
        child.once('exit', () => reject(new Error(`initiator exited: ${stderr}`)));
      });
    const ask = async (line: string) => {
      child.stdin.write(line + '\n');
      return next();
    };
    try {
      const r = await createResponder({ staticPrivateKey: staticKey, psk, prologue });
      const msg1 = (await next()).replace(/^msg1 /, '');
      expect(toHex(await r.readMessage(hex(msg1)))).toBe('0201');
      const msg2 = await r.writeMessage(Uint8Array.of(1));
      expect(await ask(`msg2 ${toHex(msg2)}`)).toBe('payload 01');
      const { send, recv, handshakeHash } = r.split();
      expect(await next()).toBe(`hash ${toHex(handshakeHash)}`);
      for (const text of ['00', 'hello phone', 'x'.repeat(3000)]) {
        const plain = new TextEncoder().encode(text);
        const fromPhone = (await ask(`send ${toHex(plain)}`)).replace(/^cipher /, '');
        expect(toHex(recv.decrypt(hex(fromPhone)))).toBe(toHex(plain));
        expect(await ask(`recv ${toHex(send.encrypt(plain))}`)).toBe(`plain ${toHex(plain)}`);
      }
    } finally {
      child.stdin.end();
      child.kill();
    }
  });
});

describe('handshake failures', () => {
  const prologue = new TextEncoder().encode('corvinhall-direct-sync-v1|code');

  async function pair(over: { psk?: Uint8Array; prologue?: Uint8Array; staticPublic?: Uint8Array } = {}) {
    const staticKey = randomBytes(32);
    const psk = randomBytes(32);
    const responder = await createResponder({ staticPrivateKey: staticKey, psk, prologue });
    const initiator = await testInitiator({
      responderPublic: over.staticPublic ?? noisePublicKey(staticKey),
      psk: over.psk ?? psk,
      prologue: over.prologue ?? prologue,
    });
    return { responder, initiator };
  }

  const mismatches: [string, () => ReturnType<typeof pair>][] = [
    ['another pre-shared key', () => pair({ psk: randomBytes(32) })],
    ['another code text in the prologue', () => pair({ prologue: new TextEncoder().encode('corvinhall-direct-sync-v1|other') })],
    ['another static key', () => pair({ staticPublic: noisePublicKey(randomBytes(32)) })],
  ];
  it.each(mismatches)('message 1 made with %s fails with "handshake"', async (_n, make) => {
    const { responder, initiator } = await make();
    const e = await errorOf(responder.readMessage(await initiator.writeMessage(Uint8Array.of(1))));
    expect([e.code, e.message]).toEqual(['handshake', 'Message failed authentication']);
    expect(responder.step).toBe('failed');
    expect((await errorOf(responder.writeMessage(Uint8Array.of(1)))).code).toBe('protocol');
  });

  const lengths: [string, number][] = [
    ['47 bytes', 47],
    ['65536 bytes', 65536],
  ];
  it.each(lengths)('a message 1 of %s has the wrong length', async (_n, length) => {
    const { responder } = await pair();
    const e = await errorOf(responder.readMessage(new Uint8Array(length)));
    expect([e.code, e.message]).toEqual(['handshake', 'Handshake message has the wrong length']);
  });

  it('an all-zero ephemeral key fails the key agreement', async () => {
    const { responder } = await pair();
    const e = await errorOf(responder.readMessage(new Uint8Array(48)));
    expect([e.code, e.message]).toEqual(['handshake', 'Key agreement failed']);
  });

  it('refuses steps out of order and a split before the end', async () => {
    const { responder, initiator } = await pair();
    expect(() => responder.split()).toThrow('Handshake not finished');
    const early = await errorOf(responder.writeMessage(Uint8Array.of(1)));
    expect([early.code, early.message]).toEqual(['protocol', 'Handshake step out of order (read1, wanted write2)']);
    await responder.readMessage(await initiator.writeMessage(Uint8Array.of(1)));
    const again = await errorOf(responder.readMessage(new Uint8Array(48)));
    expect(again.message).toBe('Handshake step out of order (write2, wanted read1)');
    await responder.writeMessage(Uint8Array.of(1));
    expect(responder.step).toBe('done');
    responder.dispose();
    expect(responder.step).toBe('done');
  });

  it('a dispose before the end fails the handshake', async () => {
    const { responder, initiator } = await pair();
    responder.dispose();
    expect(responder.step).toBe('failed');
    const e = await errorOf(responder.readMessage(await initiator.writeMessage(Uint8Array.of(1))));
    expect(e.code).toBe('protocol');
  });

  it('refuses a pre-shared key that is not 32 bytes', async () => {
    const e = await errorOf(createResponder({ staticPrivateKey: randomBytes(32), psk: new Uint8Array(16), prologue }));
    expect([e.code, e.message]).toEqual(['handshake', 'Bad code keys']);
  });

  it('works on copies of the keys it is given', async () => {
    const staticKey = randomBytes(32);
    const psk = randomBytes(32);
    const pub = noisePublicKey(staticKey);
    const responder = await createResponder({ staticPrivateKey: staticKey, psk, prologue });
    const initiator = await testInitiator({ responderPublic: pub, psk: psk.slice(), prologue });
    staticKey.fill(0);
    psk.fill(0);
    await responder.readMessage(await initiator.writeMessage(Uint8Array.of(1)));
    expect(await initiator.readMessage(await responder.writeMessage(Uint8Array.of(1)))).toEqual(Uint8Array.of(1));
  });
});

describe('dh', () => {
  it('refuses keys that are not 32 bytes', () => {
    expect(() => dh(new Uint8Array(31), new Uint8Array(32))).toThrow('Bad key length');
    expect(() => dh(new Uint8Array(32), new Uint8Array(33))).toThrow('Bad key length');
  });
});

describe('CipherState', () => {
  it('refuses a tampered message without moving its counter', () => {
    const key = randomBytes(32);
    const a = createCipherState(key.slice());
    const b = createCipherState(key.slice());
    const first = a.encrypt(Uint8Array.of(1, 2, 3));
    const tampered = first.slice();
    tampered[0]! ^= 1;
    const e = (() => {
      try {
        b.decrypt(tampered);
      } catch (err) {
        return err as TransferError;
      }
      throw new Error('accepted');
    })();
    expect([e.code, e.message]).toEqual(['protocol', 'A message from the other phone failed authentication']);
    expect(() => b.decrypt(new Uint8Array(15))).toThrow('failed authentication');
    expect(b.decrypt(first)).toEqual(Uint8Array.of(1, 2, 3));
    // A replay of the same message is refused: the counter has moved on.
    expect(() => b.decrypt(first)).toThrow('failed authentication');
  });

  it('limits messages to 65535 bytes with the tag', () => {
    const a = createCipherState(randomBytes(32));
    expect(a.encrypt(new Uint8Array(65519)).length).toBe(65535);
    expect(() => a.encrypt(new Uint8Array(65520))).toThrow('Message too long');
    expect(a.counter).toBe(1n);
    expect(() => a.decrypt(new Uint8Array(65536))).toThrow('Message too long');
  });

  it('refuses both directions once disposed and wipes its key', () => {
    const key = randomBytes(32);
    const a = createCipherState(key);
    a.dispose();
    expect(key.every((b) => b === 0)).toBe(true);
    expect(() => a.encrypt(Uint8Array.of(1))).toThrow('Tunnel closed');
    expect(() => a.decrypt(new Uint8Array(17))).toThrow('Tunnel closed');
  });
});
