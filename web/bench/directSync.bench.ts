// Syncs 10,000 items and 200 files of 1 MiB from our scripted phone over the
// host's link into a vault of the test host, and prints the time from the
// phone's connection (and the whole, the scripted phone's start-up included)
// next to its floor: plain loopback TCP carrying the same bytes (a Python
// sender, a bare receiver in this process, from its connection) plus the same
// rows written straight through the database engine (bench/sync_floor.py);
// the goal is at most 2 times.
//
// The link only listens where the computer has a private address, so run it
// in a network namespace whose loopback carries one:
//   unshare -n sh -c 'ip link set lo up && ip addr add 10.77.0.1/32 dev lo && npm run bench -- directSync'

import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type AddressInfo } from 'node:net';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { it } from 'vitest';
import { setDEK, wipeDEK } from '../src/crypto/dekHolder';
import { getDatabase } from '../src/db/database';
import { startPhoneSync, importWrites } from '../src/desktop/phoneSync/phoneSync';
import { waitForPhase } from '../src/directSync/testing/harness';
import { toByteArray } from '../src/lib/base64';
import { useTestHost } from '../test/harness/testHost';
import { insertFixture, loadFixtureVault } from '../test/harness/vaultFixture';
import { engineFloorSeconds } from './syncFloor';

useTestHost();
const PHONE = resolve(__dirname, '../../tools/direct_sync_phone.py');
const ITEMS = Number(process.env.BENCH_ITEMS ?? 10000);
const FILES = Number(process.env.BENCH_FILES ?? 200);
const FILE_BYTES = 1024 * 1024;

const uuid = (n: number) => `00000000-0000-4000-9000-${String(n).padStart(12, '0')}`;
const rev = (n: number) => `${Date.now() - 60000}-${String(n).padStart(10, '0')}-${'a0'.repeat(16)}`;

function run(args: string[]): Promise<{ code: number; out: string; err: string }> {
  const child = spawn('/usr/bin/python3', args);
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += String(d)));
  child.stderr.on('data', (d) => (err += String(d)));
  return new Promise((r) => child.on('exit', (code) => r({ code: code ?? -1, out, err })));
}

/** Seconds plain loopback TCP takes to carry `total` bytes from a Python sender to a bare receiver,
 * from the sender's connection, as the sync is timed. */
async function loopbackSeconds(total: number): Promise<number> {
  let got = 0;
  let start = 0;
  let done!: () => void;
  const finished = new Promise<void>((r) => (done = r));
  const server = createServer((socket) => {
    start = performance.now();
    socket.on('data', (d: Buffer) => {
      got += d.length;
      if (got >= total) done();
    });
    socket.on('end', done);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  const sender = run([
    '-c',
    `import socket\ns=socket.create_connection(("127.0.0.1",${port}))\nb=bytes(1<<20)\nn=${total}\n` +
      `while n>0:\n  s.sendall(b[:min(n,1<<20)])\n  n-=1<<20\ns.close()`,
  ]);
  await finished;
  const seconds = (performance.now() - start) / 1000;
  await sender;
  server.close();
  if (got < total) throw new Error(`the loopback floor carried ${got} of ${total} bytes`);
  return seconds;
}

it('syncs 10,000 items and 200 MB of files over the link', async () => {
  const fixture = loadFixtureVault();
  const vaultId = fixture.vault.id;
  await importWrites(vaultId)(async () => insertFixture(await getDatabase(), fixture));
  setDEK(toByteArray(fixture.dekBase64));

  const dir = mkdtempSync(join(tmpdir(), 'direct-sync-bench-'));
  try {
    const records: unknown[] = [];
    for (let i = 0; i < ITEMS; i++) {
      const row = {
        id: uuid(i),
        label: `Login ${i}`,
        category: 'Web',
        encrypted_data: randomBytes(120).toString('base64'),
        created_at: '2026-12-01T00:00:00.000Z',
        updated_at: '2026-12-01T00:00:00.000Z',
      };
      records.push({
        v: 1,
        kind: 'credentials',
        itemId: uuid(i),
        rev: rev(i),
        deleted: false,
        conflictOf: null,
        hash: 'h',
        row,
        blobs: {},
      });
    }
    const paths: Record<string, string> = {};
    for (let i = 0; i < FILES; i++) {
      // File columns hold text, so the files are Base64 text as the vault stores them.
      const text = Buffer.from(randomBytes((FILE_BYTES / 4) * 3).toString('base64'));
      const id = createHash('sha256').update(text).digest('hex');
      const path = join(dir, `f${i}`);
      writeFileSync(path, text);
      paths[id] = path;
      const row = {
        id: uuid(ITEMS + i),
        label: `File ${i}`,
        category: 'Bench',
        file_name: `f${i}.bin`,
        file_type: 'application/octet-stream',
        file_size: text.length,
        created_at: '2026-12-01T00:00:00.000Z',
        updated_at: '2026-12-01T00:00:00.000Z',
      };
      records.push({
        v: 1,
        kind: 'documents',
        itemId: uuid(ITEMS + i),
        rev: rev(ITEMS + i),
        deleted: false,
        conflictOf: null,
        hash: 'h',
        row,
        blobs: { encrypted_file_path: { id, size: text.length } },
      });
    }
    writeFileSync(join(dir, 'push.json'), JSON.stringify({ envelope: null, records, paths }));

    const session = startPhoneSync(vaultId);
    const waiting = (await waitForPhase(session, 'waiting', 'failed')) as { phase: string; code?: string };
    if (waiting.phase !== 'waiting') throw new Error(`no code: ${JSON.stringify(waiting)} (run it in a network namespace)`);
    // The scripted phone loads Python and reads every file before it connects, which no real phone makes
    // the desktop wait for: the sync is timed from its connection; the whole, start-up included, beside it.
    const at: { connected?: number } = {};
    const stopWatching = session.subscribe((s) => {
      if (s.phase === 'connecting') at.connected ??= performance.now();
    });
    const start = performance.now();
    const phone = await run([
      PHONE,
      waiting.code!,
      '--connect',
      '127.0.0.1',
      '--dek-b64',
      fixture.dekBase64,
      '--vault-id',
      vaultId,
      '--push',
      join(dir, 'push.json'),
    ]);
    const end = await waitForPhase(session, 'done', 'failed');
    const ended = performance.now();
    stopWatching();
    if (phone.code !== 0 || end.phase !== 'done' || at.connected === undefined)
      throw new Error(`sync failed: ${JSON.stringify(end)} ${phone.out} ${phone.err}`);
    const seconds = (ended - at.connected) / 1000;
    const whole = (ended - start) / 1000;
    // What the phone sends: the records and every file.
    const total = statSync(join(dir, 'push.json')).size + FILES * FILE_BYTES;
    const wire = await loopbackSeconds(total);
    const rows = await engineFloorSeconds(vaultId);
    const floor = wire + rows;
    const mb = total / 1048576;
    console.log(
      `direct sync: ${ITEMS} items + ${FILES} files of ${FILE_BYTES >> 20} MiB (${mb.toFixed(0)} MiB sent) in ` +
        `${seconds.toFixed(2)} s from the phone's connection (${whole.toFixed(2)} s with the scripted phone's ` +
        `start-up); floor ${floor.toFixed(2)} s (loopback TCP, same bytes, ${wire.toFixed(2)} s + ` +
        `the same rows through the engine ${rows.toFixed(2)} s); ratio ${(seconds / floor).toFixed(2)} (goal at most 2); ` +
        `load average ${loadavg()
          .map((l) => l.toFixed(1))
          .join(' ')} on ${cpus().length} cores`,
    );
  } finally {
    wipeDEK();
    rmSync(dir, { recursive: true, force: true });
  }
});
