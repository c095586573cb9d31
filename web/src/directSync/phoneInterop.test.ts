// The desktop session against our own phone in Python (written apart from
// the page's code), over a real TCP connection on 127.0.0.1.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { sha256Hex } from '../crypto/sha256';
import { fromByteArray } from '../lib/base64';
import { validateRecord } from '../sync/records';
import { deriveLinkKey } from '../sync/syncKeys';
import { startShowingCode, type LinkListener, type LinkTransport } from './session';
import { LINK_SEND_MAX_BYTES } from './desktopLink';
import { fakeDeps, fakeLink, fakeVault, waitForPhase, VAULT_ID } from './testing/harness';

// Tests run from the page's folder.
const PHONE = resolve(process.cwd(), '../tools/direct_sync_phone.py');

const cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
});

/** A listener on 127.0.0.1 that accepts one peer, as the host's link does. */
async function tcpLink(): Promise<{ listen(): Promise<LinkListener> }> {
  let socket: Socket | null = null;
  let accept!: (t: LinkTransport) => void;
  const accepted = new Promise<LinkTransport>((r) => (accept = r));
  const server = createServer((s) => {
    server.close();
    socket = s;
    s.setNoDelay(true);
    accept({
      send: (bytes) => new Promise((res, rej) => s.write(bytes, (e) => (e ? rej(e) : res(null)))),
      maxSendBytes: LINK_SEND_MAX_BYTES,
      setHandlers: (h) => {
        s.on('data', (b) => h.onData(new Uint8Array(b)));
        s.on('close', () => h.onClose());
        s.on('error', () => undefined);
      },
      close: () => s.end(),
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const port = (server.address() as { port: number }).port;
  cleanups.push(() => {
    server.close();
    socket?.destroy();
  });
  return {
    listen: async () => ({ port, addresses: ['10.77.0.1'], accept: () => accepted, close: () => server.close() }),
  };
}

const rev = (n: number) => `${String(Date.now() - 60000).padStart(13, '0')}-${String(n).padStart(10, '0')}-${'a0'.repeat(16)}`;
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

function credential(n: number) {
  const row = { id: uuid(n), label: `Login ${n}`, category: 'Web', encrypted_data: 'e', created_at: 'c', updated_at: 'u' };
  return { v: 1, kind: 'credentials', itemId: uuid(n), rev: rev(n), deleted: false, conflictOf: null, hash: 'h', row, blobs: {} };
}

function document(n: number, id: string, size: number) {
  const row = {
    id: uuid(n),
    label: `Doc ${n}`,
    category: 'Id',
    file_name: 'a.pdf',
    file_type: 'application/pdf',
    file_size: size,
    created_at: 'c',
    updated_at: 'u',
  };
  return {
    v: 1,
    kind: 'documents',
    itemId: uuid(n),
    rev: rev(n),
    deleted: false,
    conflictOf: null,
    hash: 'h',
    row,
    blobs: { encrypted_file_path: { id, size } },
  };
}

async function runPhone(args: string[]): Promise<{ code: number; events: Record<string, unknown>[]; stderr: string }> {
  const child = spawn('/usr/bin/python3', [PHONE, ...args]);
  let out = '';
  let stderr = '';
  child.stdout.on('data', (d) => (out += String(d)));
  child.stderr.on('data', (d) => (stderr += String(d)));
  cleanups.push(() => child.kill());
  const code = await new Promise<number>((r) => child.on('exit', (c) => r(c ?? -1)));
  const events = out
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l) as Record<string, unknown>);
  return { code, events, stderr };
}

async function sync(fault: string | null, push: unknown) {
  const vault = fakeVault();
  vault.deriveLinkKey = deriveLinkKey;
  vault.validateRecord = validateRecord;
  const link = await tcpLink();
  const { deps } = fakeDeps(fakeLink(), vault);
  deps.link = link;
  const stored = new Map<string, number>();
  deps.oneWay.receiveFile = (ref) => {
    const parts: Uint8Array[] = [];
    return {
      async write(b) {
        parts.push(b.slice());
      },
      async finish() {
        const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
        let at = 0;
        for (const p of parts) {
          all.set(p, at);
          at += p.length;
        }
        if (sha256Hex(all) !== ref.id) return null;
        stored.set(ref.id, all.length);
        return { stagedFile: `${ref.id.slice(0, 8)}.enc` };
      },
      async discard() {},
    };
  };
  const session = startShowingCode(deps);
  const waiting = (await waitForPhase(session, 'waiting')) as { code: string };
  const dir = mkdtempSync(join(tmpdir(), 'direct-sync-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  writeFileSync(join(dir, 'push.json'), JSON.stringify(push));
  const args = [
    waiting.code,
    '--connect',
    '127.0.0.1',
    '--dek-b64',
    fromByteArray(vault.dataKey),
    '--vault-id',
    VAULT_ID,
    '--push',
    join(dir, 'push.json'),
  ];
  const phone = await runPhone(fault ? [...args, '--fault', fault] : args);
  const final = await waitForPhase(session, 'done', 'failed');
  return { phone, final, vault, stored };
}

describe('the desktop session with our own phone', () => {
  it('syncs records and files: an empty one, one larger than the sending window, and one whose bytes do not match waits', async () => {
    const big = Uint8Array.from({ length: 6_000_000 }, (_, i) => (i * 7) & 0xff);
    const empty = new Uint8Array(0);
    const wrong = Uint8Array.of(1, 2, 3);
    const ids = { big: sha256Hex(big), empty: sha256Hex(empty), wrong: 'f'.repeat(64) };
    const push = {
      envelope: null,
      records: [
        ...Array.from({ length: 25 }, (_, i) => credential(i + 1)),
        document(100, ids.big, big.length),
        document(101, ids.empty, 0),
        document(102, ids.wrong, wrong.length),
      ],
      files: { [ids.big]: fromByteArray(big), [ids.empty]: '', [ids.wrong]: fromByteArray(wrong) },
    };
    const { phone, final, vault, stored } = await sync(null, push);
    expect(phone.stderr).toBe('');
    expect(phone.code).toBe(0);
    expect(phone.events.find((e) => e.event === 'merged')).toEqual({ event: 'merged', applied: 27, restamped: 0 });
    expect(final).toEqual({
      phase: 'done',
      outcome: { peerName: 'Test phone', applied: 27, conflictCopies: 0, waiting: 1 },
    });
    expect([...stored.entries()].sort()).toEqual(
      [
        [ids.big, big.length],
        [ids.empty, 0],
      ].sort(),
    );
    expect([vault.commits, vault.items.size, vault.sync.enabled]).toEqual([1, 27, true]);
  });

  const faults: [string, string, string | null][] = [
    ['wrong-key', 'other-vault', 'other-vault'],
    ['tamper', 'failed', 'failed'],
    ['replay', 'failed', 'failed'],
    ['push-before-info', 'failed', 'failed'],
    ['old-version', 'version', null],
    ['vanish-mid-merge', 'closed', null],
  ];
  it.each(faults)('a phone that sends %s ends the session "%s"', async (fault, reason, told) => {
    const push = { envelope: null, records: [credential(1), document(2, 'e'.repeat(64), 4)], files: {} };
    const { phone, final, vault } = await sync(fault, push);
    expect(phone.stderr).toBe('');
    expect(final).toEqual({ phase: 'failed', reason });
    if (told) expect(phone.events.find((e) => e.event === 'refused')).toEqual({ event: 'refused', reason: told });
    expect(phone.code).toBe(0);
    expect(vault.commits).toBe(0);
  });
});
