import { describe, expect, it } from 'vitest';
import {
  CODE_PREFIX,
  decodeTransferCode,
  encodeTransferCode,
  isPrivateIPv4,
  SYNC_CODE_PREFIX,
  type TransferCodeFields,
} from './code';
import { TransferError } from './transferError';

const pub = Uint8Array.from({ length: 32 }, (_, i) => i);
const psk = Uint8Array.from({ length: 32 }, (_, i) => 0xa0 + i);

function fields(over: Partial<TransferCodeFields> = {}): TransferCodeFields {
  return { addresses: ['192.168.1.20'], port: 54321, publicKey: pub, psk, expiresAt: 1_700_000_000_000, ...over };
}

function errorOf(fn: () => unknown): TransferError {
  try {
    fn();
  } catch (e) {
    expect(e).toBeInstanceOf(TransferError);
    return e as TransferError;
  }
  throw new Error('did not throw');
}

describe('isPrivateIPv4', () => {
  const cases: [string, number[], boolean][] = [
    ['10/8 low', [10, 0, 0, 0], true],
    ['10/8 high', [10, 255, 255, 255], true],
    ['172.16', [172, 16, 0, 1], true],
    ['172.31.255.255', [172, 31, 255, 255], true],
    ['172.15 is outside', [172, 15, 255, 255], false],
    ['172.32.0.1 is outside', [172, 32, 0, 1], false],
    ['192.168', [192, 168, 0, 1], true],
    ['192.169 is outside', [192, 169, 0, 1], false],
    ['link-local', [169, 254, 3, 4], true],
    ['169.253 is outside', [169, 253, 3, 4], false],
    ['loopback', [127, 0, 0, 1], false],
    ['carrier-grade NAT', [100, 64, 0, 1], false],
    ['public', [8, 8, 8, 8], false],
    ['documentation range', [192, 0, 2, 2], false],
  ];
  it.each(cases)('%s', (_n, octets, expected) => {
    expect(isPrivateIPv4(octets)).toBe(expected);
  });
});

describe('encodeTransferCode', () => {
  it("writes the host's pairing text byte for byte for the same fields", () => {
    // The host's own pairing test asserts this same text for these fields.
    expect(encodeTransferCode(fields())).toBe(
      'corvinhall-transfer:1:ZVPxANQxAcCoARQAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH6ChoqOkpaanqKmqq6ytrq-wsbKztLW2t7i5uru8vb6_',
    );
  });

  it('lays out expiry, port, count and address at the front of the record', () => {
    const d = decodeTransferCode(encodeTransferCode(fields()), 0);
    expect(d).toEqual({ addresses: ['192.168.1.20'], port: 54321, publicKey: pub, psk, expiresAt: 1_700_000_000_000 });
  });

  const lengths: [number, number, number][] = [
    [1, 122, 118],
    [2, 128, 124],
    [3, 133, 129],
    [4, 138, 134],
  ];
  it.each(lengths)('%i addresses: %i characters, %i with the sync prefix, never padded', (n, plain, sync) => {
    const f = fields({ addresses: Array.from({ length: n }, (_, i) => `10.0.0.${i + 1}`) });
    const a = encodeTransferCode(f);
    const b = encodeTransferCode(f, SYNC_CODE_PREFIX);
    expect([a.length, b.length]).toEqual([plain, sync]);
    expect(b.startsWith('corvinhall-sync:1:')).toBe(true);
    expect(/[=+/]/.test(a.slice(CODE_PREFIX.length + 2))).toBe(false);
    expect(decodeTransferCode(b, 0, SYNC_CODE_PREFIX).addresses).toEqual(f.addresses);
  });

  it('writes the expiry second rounded down', () => {
    const code = encodeTransferCode(fields({ expiresAt: 1_700_000_000_999 }), SYNC_CODE_PREFIX);
    expect(decodeTransferCode(code, 0, SYNC_CODE_PREFIX).expiresAt).toBe(1_700_000_000_000);
  });

  const refusals: [string, Partial<TransferCodeFields>, string, string][] = [
    ['no address', { addresses: [] }, 'no-wifi', 'No private IPv4 address to put in the code'],
    ['five private addresses', { addresses: Array(5).fill('10.0.0.1') }, 'no-wifi', ''],
    ['carrier-grade NAT', { addresses: ['100.64.0.1'] }, 'no-wifi', ''],
    ['loopback', { addresses: ['127.0.0.1'] }, 'no-wifi', ''],
    ['public among private', { addresses: ['10.0.0.1', '8.8.8.8'] }, 'no-wifi', ''],
    ['172.32.0.1', { addresses: ['172.32.0.1'] }, 'no-wifi', ''],
    ['a part over 255', { addresses: ['10.0.0.256'] }, 'no-wifi', ''],
    ['four digits', { addresses: ['10.0.0.0001'] }, 'no-wifi', ''],
    ['three parts', { addresses: ['10.0.1'] }, 'no-wifi', ''],
    ['empty part', { addresses: ['10..0.1'] }, 'no-wifi', ''],
    ['signs', { addresses: ['10.0.0.+1'] }, 'no-wifi', ''],
    ['port 0', { port: 0 }, 'protocol', 'Bad port'],
    ['port 65536', { port: 65536 }, 'protocol', 'Bad port'],
    ['fractional port', { port: 80.5 }, 'protocol', 'Bad port'],
    ['short public key', { publicKey: new Uint8Array(31) }, 'protocol', 'Bad key'],
    ['long pre-shared key', { psk: new Uint8Array(33) }, 'protocol', 'Bad key'],
  ];
  it.each(refusals)('refuses %s', (_n, over, code, message) => {
    const e = errorOf(() => encodeTransferCode(fields(over)));
    expect(e.code).toBe(code);
    if (message) expect(e.message).toBe(message);
  });

  it('accepts 172.31.255.255 and the limits of the port', () => {
    for (const port of [1, 65535]) {
      const code = encodeTransferCode(fields({ addresses: ['172.31.255.255'], port }));
      expect(decodeTransferCode(code, 0).port).toBe(port);
    }
  });
});

describe('decodeTransferCode', () => {
  const good = encodeTransferCode(fields(), SYNC_CODE_PREFIX);
  const b64 = good.slice('corvinhall-sync:1:'.length);

  function recordText(record: Uint8Array): string {
    const s = btoa(String.fromCharCode(...record));
    return 'corvinhall-sync:1:' + s.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  function baseRecord(): Uint8Array {
    const r = new Uint8Array(75);
    r.set([0x65, 0x53, 0xf1, 0x00, 0xd4, 0x31, 1, 10, 0, 0, 1]);
    return r;
  }

  const refusals: [string, string, string][] = [
    ['the other prefix', good.replace('corvinhall-sync:', 'corvinhall-transfer:'), 'protocol'],
    ['version 2', good.replace('sync:1:', 'sync:2:'), 'version'],
    ['padding', good + '=', 'protocol'],
    ['standard alphabet', 'corvinhall-sync:1:' + b64.replace(/-/g, '+'), 'protocol'],
    ['a stray trailing character', good + 'A', 'protocol'],
    ['a record one byte short', good.slice(0, -2), 'protocol'],
    ['an expired code', good, 'expired'],
  ];
  it.each(refusals)('refuses %s', (_n, text, code) => {
    const now = code === 'expired' ? 1_700_000_001_000 : 1_699_999_000_000;
    expect(errorOf(() => decodeTransferCode(text, now, SYNC_CODE_PREFIX)).code).toBe(code);
  });

  it('refuses records the encoder would not write', () => {
    const zeroCount = baseRecord();
    zeroCount[6] = 0;
    const publicAddress = baseRecord();
    publicAddress.set([8, 8, 8, 8], 7);
    const zeroPort = baseRecord();
    zeroPort.set([0, 0], 4);
    const longer = new Uint8Array(76);
    longer.set(baseRecord());
    for (const r of [zeroCount, publicAddress, zeroPort, longer]) {
      expect(() => decodeTransferCode(recordText(r), 0, SYNC_CODE_PREFIX)).toThrow(TransferError);
    }
    expect(decodeTransferCode(recordText(baseRecord()), 0, SYNC_CODE_PREFIX).addresses).toEqual(['10.0.0.1']);
  });

  it('refuses a text whose last character carries stray low bits', () => {
    // 79 bytes leave four unused bits in the last character.
    const r = new Uint8Array(79);
    r.set(baseRecord());
    r[6] = 2;
    r.set([10, 0, 0, 2], 11);
    const text = recordText(r);
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
    const last = alphabet.indexOf(text[text.length - 1]!);
    const altered = text.slice(0, -1) + alphabet[last ^ 1];
    expect(decodeTransferCode(text, 0, SYNC_CODE_PREFIX).addresses).toEqual(['10.0.0.1', '10.0.0.2']);
    expect(() => decodeTransferCode(altered, 0, SYNC_CODE_PREFIX)).toThrow(TransferError);
  });
});
