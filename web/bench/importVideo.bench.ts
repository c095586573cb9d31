// Imports a backup holding one recorded message whose stored file is 1 GiB
// (a long phone video) end to end through the test host, and prints how far
// the host's and the page's memory rose above their baselines while it ran:
// the peak resident size, and the host's anonymous memory sampled as it went.
//
//   npm run bench -- importVideo

import { closeSync, openSync, unlinkSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'vitest';
import { PICKED_BACKUP_URI, pickBackupFile } from '../src/bridge/fileLayer';
import { openPhoneBackup, runDesktopImport } from '../src/backup/importFlow';
import { SeededStream, streamBackupLines } from '../test/harness/backupWriter';
import { useTestHost } from '../test/harness/testHost';
import { hostPid, mib, watchMemory } from './memory';

const ctx = useTestHost();
const VIDEO_BYTES = 1024 * 1024 * 1024;
const CHUNK = 524288;

/**
 * The video's stored text, served piece by piece to the writer so that this
 * process never holds it whole: every full piece is the same block.
 */
function videoText(size: number): Buffer {
  const block = Buffer.alloc(CHUNK, 'V');
  return {
    length: size,
    subarray: (start: number, end: number) => block.subarray(0, Math.min(end, size) - start),
  } as unknown as Buffer;
}

it('imports a backup holding a 1 GiB video', async () => {
  const id = '00000000-0000-4000-b000-000000000001';
  const manifest = {
    version: 4,
    purpose: 'personal',
    createdAt: '2026-01-02T00:00:00.000Z',
    vault: { id: 'video-vault', name: 'Video', salt: 's', wrapped_dek: 'w', verification_token: 't', biometric_enabled: false },
    credentials: [],
    documents: [],
    notes: [],
    messages: [
      {
        id,
        label: 'A long video',
        recipient: null,
        category: 'Bench',
        media_type: 'video',
        file_name: 'video.mp4',
        file_type: 'video/mp4',
        file_size: VIDEO_BYTES,
        duration: 3600,
        notes_encrypted: null,
        open_on_encrypted: null,
        transcript_encrypted: null,
        created_at: '2026-01-01T00:00:00.000Z',
        updated_at: '2026-01-01T00:00:00.000Z',
      },
    ],
    emergencyCard: null,
    executorLetter: null,
    files: {},
    skippedFiles: [],
  };
  const path = join(ctx.host.dataDir, 'video.corvinhall');
  const fd = openSync(path, 'w');
  let total = 0;
  for (const line of streamBackupLines(manifest, [[id, videoText(VIDEO_BYTES)]], 'bench', new SeededStream('video'))) {
    writeSync(fd, line);
    total += line.length;
  }
  closeSync(fd);

  await ctx.host.answerDialog({ file: path });
  await pickBackupFile();
  const host = hostPid();
  const memory = watchMemory(host);
  const t0 = performance.now();
  let outcome = 'imported';
  try {
    const opened = await openPhoneBackup(PICKED_BACKUP_URI, 'bench');
    await runDesktopImport(opened, { kind: 'add' });
  } catch (e) {
    outcome = `failed: ${(e as Error).message ?? String(e)}`;
  }
  const seconds = (performance.now() - t0) / 1000;
  const rise = memory();
  console.log(
    [
      `backup file: ${(total / 1048576).toFixed(0)} MiB holding a ${(VIDEO_BYTES / 1048576).toFixed(0)} MiB video: ${outcome}`,
      `open, stage and insert: ${seconds.toFixed(1)} s, ${(total / 1048576 / seconds).toFixed(1)} MiB/s of backup file`,
      `page process, peak above baseline: ${mib(rise.page)} MiB`,
      `host, peak above baseline: ${mib(rise.host)} MiB resident, ${mib(rise.hostAnonymous)} MiB anonymous (sampled)`,
    ].join('\n'),
  );
  unlinkSync(path);
});
