// Imports a version-4 backup of 133 MiB (100 MiB of payload) end to end
// through the test host and prints its throughput next to the floor: the same
// file read and its pieces decrypted natively in one process. Also prints the
// peak memory of the page's process and of the host above their baselines.
//
//   npm run bench

import { closeSync, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'vitest';
import { PICKED_BACKUP_URI, pickBackupFile } from '../src/bridge/fileLayer';
import { openPhoneBackup, runDesktopImport } from '../src/backup/importFlow';
import { SeededStream, streamBackupLines } from '../test/harness/backupWriter';
import { useTestHost } from '../test/harness/testHost';
import { anonymousKiB, hostPid, mib, peakKiB, resetPeak, sampleAnonymous } from './memory';
import { nativeFloorMs } from './nativeFloor';

const ctx = useTestHost();
const FILES = 10;
const FILE_BYTES = 10 * 1024 * 1024;
const CHUNK = 524288;

it('imports a 133 MiB backup', async () => {
  const documents = Array.from({ length: FILES }, (_, i) => ({
    id: `00000000-0000-4000-a000-${String(i).padStart(12, '0')}`,
    label: `File ${i}`,
    category: 'Bench',
    file_name: `f${i}.bin`,
    file_type: 'application/octet-stream',
    file_size: FILE_BYTES,
    notes_encrypted: null,
    expires_on_encrypted: null,
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
  }));
  const manifest = {
    version: 4,
    purpose: 'personal',
    createdAt: '2026-01-02T00:00:00.000Z',
    vault: { id: 'bench-vault', name: 'Bench', salt: 's', wrapped_dek: 'w', verification_token: 't', biometric_enabled: false },
    credentials: [],
    documents,
    notes: [],
    messages: [],
    emergencyCard: null,
    executorLetter: null,
    files: {},
    skippedFiles: [],
  };
  const text = Buffer.alloc(FILE_BYTES, 'Q');
  const path = join(ctx.host.dataDir, 'bench.corvinhall');
  const fd = openSync(path, 'w');
  let total = 0;
  for (const line of streamBackupLines(
    manifest,
    documents.map((d) => [d.id, text] as [string, Buffer]),
    'bench',
    new SeededStream('bench'),
  )) {
    writeSync(fd, line);
    total += line.length;
  }
  closeSync(fd);
  const floorMs = nativeFloorMs(path, 'bench', Array(FILES).fill(FILE_BYTES / CHUNK));

  await ctx.host.answerDialog({ file: path });
  await pickBackupFile();
  const host = hostPid();
  const pageBase = resetPeak('self');
  const hostBase = resetPeak(host);
  const hostAnonBase = anonymousKiB(host);
  const hostAnon = sampleAnonymous(host);
  const t0 = performance.now();
  const opened = await openPhoneBackup(PICKED_BACKUP_URI, 'bench');
  const t1 = performance.now();
  const result = await runDesktopImport(opened, { kind: 'add' });
  const t2 = performance.now();
  const hostAnonPeak = hostAnon();
  const rate = (ms: number) => (total / 1048576 / (ms / 1000)).toFixed(1);
  console.log(
    [
      `backup file: ${(total / 1048576).toFixed(1)} MiB, payload ${((FILES * FILE_BYTES) / 1048576).toFixed(1)} MiB in ${FILES} files`,
      `open (key derivation and header): ${(t1 - t0).toFixed(0)} ms`,
      `stage and insert: ${(t2 - t1).toFixed(0)} ms, ${rate(t2 - t1)} MiB/s of backup file`,
      `floor (read and decrypt natively in one process): ${floorMs.toFixed(0)} ms, ${rate(floorMs)} MiB/s`,
      `peak memory above baseline: page process ${mib(peakKiB('self') - pageBase)} MiB, host ${mib(peakKiB(host) - hostBase)} MiB (${mib(hostAnonPeak - hostAnonBase)} MiB of it anonymous, sampled)`,
      `skipped items: ${result.skippedItems}`,
    ].join('\n'),
  );
});
