// Imports a version-4 backup of about 100 MB through the test host and prints
// the throughput of staging and inserting (the one key derivation is timed
// apart) and the peak memory of the host and of the page's process.
//
//   npm run bench

import { closeSync, openSync, readFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'vitest';
import { PICKED_BACKUP_URI, pickBackupFile } from '../src/bridge/fileLayer';
import { openPhoneBackup, runDesktopImport } from '../src/backup/importFlow';
import { SeededStream, streamBackupLines } from '../test/harness/backupWriter';
import { useTestHost } from '../test/harness/testHost';

const ctx = useTestHost();
const FILES = 10;
const FILE_BYTES = 10 * 1024 * 1024;

function peakKiB(pid: number | 'self'): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0);
}

function hostPid(): number {
  // The test host is the only child this benchmark process starts.
  for (const line of readFileSync('/proc/self/task/' + process.pid + '/children', 'utf8')
    .trim()
    .split(/\s+/)) {
    if (line) return Number(line);
  }
  return 0;
}

it('imports a 100 MB backup', async () => {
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

  await ctx.host.answerDialog({ file: path });
  await pickBackupFile();
  const t0 = performance.now();
  const opened = await openPhoneBackup(PICKED_BACKUP_URI, 'bench');
  const t1 = performance.now();
  const result = await runDesktopImport(opened, { kind: 'add' });
  const t2 = performance.now();
  const seconds = (t2 - t1) / 1000;
  const payload = FILES * FILE_BYTES;
  const host = hostPid();
  console.log(
    [
      `backup file: ${(total / 1048576).toFixed(1)} MiB, payload ${(payload / 1048576).toFixed(1)} MiB in ${FILES} files`,
      `open (key derivation and header): ${(t1 - t0).toFixed(0)} ms`,
      `stage and insert: ${(seconds * 1000).toFixed(0)} ms, ${(total / 1048576 / seconds).toFixed(1)} MiB/s of backup file`,
      `peak memory: page process ${(peakKiB('self') / 1024).toFixed(0)} MiB, host ${host ? (peakKiB(host) / 1024).toFixed(0) : '?'} MiB`,
      `skipped items: ${result.skippedItems}`,
    ].join('\n'),
  );
});
