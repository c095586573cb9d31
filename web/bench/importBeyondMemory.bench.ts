// Imports a backup whose files together are far larger than the memory the
// host may take: the host's private writable memory is capped (RLIMIT_DATA,
// set with prlimit) at 256 MiB above what it uses before the import, and the
// backup holds 8 files of 128 MiB. Every file is staged on disk and bound from
// its mapped staged file one at a time, so the import succeeds. Then a backup
// holding one file larger than the cap, which the host still has to hold once
// while it writes that file's row, shows that the cap is real.
//
//   npm run bench -- importBeyondMemory

import { execFileSync } from 'node:child_process';
import { unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'vitest';
import { PICKED_BACKUP_URI, pickBackupFile } from '../src/bridge/fileLayer';
import { countDesktopItems, openPhoneBackup, runDesktopImport } from '../src/backup/importFlow';
import { useTestHost } from '../test/harness/testHost';
import { writeDocumentsBackup } from './documentsBackup';
import { anonymousKiB, dataKiB, hostPid, mib, sampleAnonymous } from './memory';

const ctx = useTestHost();
const MIB = 1024 * 1024;
const ALLOWANCE = 256 * MIB;

async function importOnce(files: number, fileBytes: number): Promise<string> {
  const path = join(ctx.host.dataDir, `beyond-${files}.corvinhall`);
  const total = writeDocumentsBackup(path, files, fileBytes, 'beyond');
  await ctx.host.answerDialog({ file: path });
  await pickBackupFile();
  const host = hostPid();
  const anonBase = anonymousKiB(host);
  const anon = sampleAnonymous(host);
  const t0 = performance.now();
  let outcome: string;
  try {
    const opened = await openPhoneBackup(PICKED_BACKUP_URI, 'beyond');
    // The second backup is of the same vault and replaces the first.
    const target = opened.check.status === 'ready' ? opened.check.target : null;
    await runDesktopImport(opened, target ?? { kind: 'add' });
    outcome = 'imported';
  } catch (e) {
    outcome = `failed: ${(e as Error).message ?? String(e)}`;
  }
  outcome += `; the vault holds ${await countDesktopItems('bench-vault')} documents`;
  const seconds = (performance.now() - t0) / 1000;
  const anonPeak = anon();
  unlinkSync(path);
  return [
    `backup: ${(total / MIB).toFixed(0)} MiB holding ${files} file(s) of ${fileBytes / MIB} MiB (${(files * fileBytes) / MIB} MiB together): ${outcome}`,
    `  ${seconds.toFixed(1)} s; host's anonymous memory at its peak: ${mib(anonPeak - anonBase)} MiB above its start (sampled)`,
  ].join('\n');
}

it('imports a backup whose files together exceed the memory the host may take', async () => {
  const host = hostPid();
  const limit = dataKiB(host) * 1024 + ALLOWANCE;
  execFileSync('prlimit', [`--pid=${host}`, `--data=${limit}`]);
  const lines = [`host's private writable memory capped at ${mib(limit / 1024)} MiB: ${ALLOWANCE / MIB} MiB above its use`];
  lines.push(await importOnce(8, 128 * MIB));
  lines.push(await importOnce(1, 384 * MIB));
  console.log(lines.join('\n'));
});
