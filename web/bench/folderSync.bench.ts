// Follows a phone's sync folder of 10,000 items, 200 of them documents with
// 1 MiB files (200 MiB), through the test host: the first sync of a vault
// opened from that folder, stage by stage, then a second run with nothing
// new. Prints time and peak memory per stage, next to two floors: copying
// the same folder with cp, and the same rows written straight through the
// database engine in one transaction with a savepoint per item (no
// encryption); the goal is the first sync at most 5 times the latter. Also
// prints the whole first sync as the window runs it (find, read, plan, copy,
// apply, commit) with the CPU-seconds of the test host and its client.
//
//   npm run bench -- folderSync
//   SYNC_BENCH_FOLDER=DIR npm run bench -- folderSync   (a folder written before
//   by tools/sync_phone.py bench DIR 10000 200 1048576, used as it is and kept)

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { it } from 'vitest';
import { setDEK } from '../src/crypto/dekHolder';
import { desktopImportCommands, getDatabase } from '../src/db/database';
import { runMigrations } from '../src/db/migrations';
import { toByteArray } from '../src/lib/base64';
import { findVaults, readPeers } from '../src/sync/folderLayout';
import { runDesktopSync } from '../src/sync/folderSync';
import { syncVault } from '../src/sync/merge';
import { shellSyncDeps } from '../src/sync/shellServices';
import { getSyncVault, recordSyncRun } from '../src/sync/state';
import { deriveSyncKeys, wipeSyncKeys } from '../src/sync/syncKeys';
import { useTestHost } from '../test/harness/testHost';
import { loadFixtureVault } from '../test/harness/vaultFixture';
import { linkFixtureVault } from './linkedVault';
import { watchCpu } from './cpuTime';
import { engineFloorSeconds } from './syncFloor';

const ctx = useTestHost();
const ITEMS = 10_000;
const FILES = 200;
const FILE_BYTES = 1024 * 1024;

function peakKiB(pid: number | 'self'): number {
  return Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
}

function hostPid(): number {
  const list = readFileSync(`/proc/self/task/${process.pid}/children`, 'utf8').trim().split(/\s+/);
  return Number(list.find(Boolean) ?? 0);
}

it('syncs a folder of 10,000 items with 200 MiB of files', async () => {
  const given = process.env.SYNC_BENCH_FOLDER;
  const dir = given ?? join(mkdtempSync(join(tmpdir(), 'sync-bench-')), 'Phone');
  const lines: string[] = [];
  const stage = async <T>(name: string, work: () => Promise<T>): Promise<T> => {
    const t0 = performance.now();
    const result = await work();
    const host = hostPid();
    lines.push(
      `${name.padEnd(34)} ${(performance.now() - t0).toFixed(0).padStart(7)} ms   peak page ${(peakKiB('self') / 1024).toFixed(0)} MiB, host ${host ? (peakKiB(host) / 1024).toFixed(0) : '?'} MiB`,
    );
    return result;
  };
  try {
    if (!given) {
      await stage('phone writes the folder (python)', async () =>
        execFileSync('/usr/bin/python3', [
          resolve(__dirname, '../../tools/sync_phone.py'),
          'bench',
          dir,
          `${ITEMS}`,
          `${FILES}`,
          `${FILE_BYTES}`,
        ]),
      );
      const copy = join(dir, '..', 'copy');
      await stage('floor: cp -r of the folder', async () => execFileSync('cp', ['-r', dir, copy]));
      rmSync(copy, { recursive: true });
    }

    const fixture = loadFixtureVault();
    const vaultId = fixture.vault.id;
    const dek = toByteArray(fixture.dekBase64);
    await ctx.host.answerDialog({ folder: dir });
    const ref = (await shellSyncDeps.pick())!;
    const view = shellSyncDeps.folder(ref.token);
    const cpu = watchCpu([hostPid(), 'self']);
    let whole = 0;
    const timed = async <T>(work: () => Promise<T>): Promise<T> => {
      const t = performance.now();
      const result = await work();
      whole += performance.now() - t;
      return result;
    };
    const [tree] = await stage('find the vault and its envelopes', () => timed(() => findVaults(view)));
    await linkFixtureVault(fixture, ref, tree!.syncId);
    const db = await getDatabase();
    setDEK(dek.slice());

    const keys = await deriveSyncKeys(dek);
    const state = (await getSyncVault(vaultId))!;
    const read = await stage('read and open journals and snapshot', () =>
      timed(() => readPeers(view, keys, tree!.syncId, state.deviceId)),
    );
    await desktopImportCommands.begin(vaultId);
    await runMigrations(db);
    const t0 = performance.now();
    const merged = await stage('plan, copy 200 files, apply', () =>
      timed(() =>
        syncVault(vaultId, read.peers, { blobs: shellSyncDeps.blobs(ref.token, keys, tree!.syncId), dek, oneWay: true }),
      ),
    );
    const firstSync = performance.now() - t0;
    await stage('commit the import session', () =>
      timed(async () => {
        await recordSyncRun(vaultId, { at: new Date().toISOString(), waiting: merged.waiting, problem: null });
        await desktopImportCommands.commit();
      }),
    );
    const [hostCpu, pageCpu] = cpu();
    lines.push(
      `whole first sync (find, read, plan, copy, apply, commit): ${(whole / 1000).toFixed(2)} s; CPU: host ${hostCpu!.toFixed(2)} s, page process ${pageCpu!.toFixed(2)} s`,
    );
    wipeSyncKeys(keys);
    const again = await stage('second run, nothing new', () => runDesktopSync(vaultId));
    const floor = await engineFloorSeconds(vaultId);
    lines.push(
      `first sync (plan, copy, apply) ${(firstSync / 1000).toFixed(2)} s; floor, the same rows through the engine ${floor.toFixed(2)} s; ratio ${(firstSync / 1000 / floor).toFixed(1)} (goal at most 5)`,
    );
    lines.push(
      `load average ${loadavg()
        .map((l) => l.toFixed(1))
        .join(' ')} on ${cpus().length} cores`,
    );
    lines.push(
      `applied ${merged.applied}, waiting ${merged.waiting}, failed peers ${merged.failedPeers.length}; second run ${JSON.stringify(again)}`,
    );
    console.log(lines.join('\n'));
  } finally {
    if (!given) rmSync(join(dir, '..'), { recursive: true, force: true });
  }
});
