// Imports a version-4 backup of 133 MiB (100 MiB of payload) end to end
// through the test host and prints its throughput next to the floor: the same
// file read and its pieces decrypted natively in one process. Also prints the
// peak memory of the page's process and of the host above their baselines, and
// the CPU-seconds of both while staging and inserting.
//
//   npm run bench

import { join } from 'node:path';
import { it } from 'vitest';
import { PICKED_BACKUP_URI, pickBackupFile } from '../src/bridge/fileLayer';
import { openPhoneBackup, runDesktopImport } from '../src/backup/importFlow';
import { useTestHost } from '../test/harness/testHost';
import { watchCpu } from './cpuTime';
import { writeDocumentsBackup } from './documentsBackup';
import { hostPid, mib, watchMemory } from './memory';
import { nativeFloorMs } from './nativeFloor';

const ctx = useTestHost();
const FILES = 10;
const FILE_BYTES = 10 * 1024 * 1024;
const CHUNK = 524288;

it('imports a 133 MiB backup', async () => {
  const path = join(ctx.host.dataDir, 'bench.corvinhall');
  const total = writeDocumentsBackup(path, FILES, FILE_BYTES, 'bench');
  const floorMs = nativeFloorMs(path, 'bench', Array(FILES).fill(FILE_BYTES / CHUNK));

  await ctx.host.answerDialog({ file: path });
  await pickBackupFile();
  const host = hostPid();
  const memory = watchMemory(host);
  const t0 = performance.now();
  const opened = await openPhoneBackup(PICKED_BACKUP_URI, 'bench');
  const t1 = performance.now();
  const cpu = watchCpu([host, 'self']);
  const result = await runDesktopImport(opened, { kind: 'add' });
  const t2 = performance.now();
  const [hostCpu, pageCpu] = cpu();
  const rise = memory();
  const rate = (ms: number) => (total / 1048576 / (ms / 1000)).toFixed(1);
  console.log(
    [
      `backup file: ${(total / 1048576).toFixed(1)} MiB, payload ${((FILES * FILE_BYTES) / 1048576).toFixed(1)} MiB in ${FILES} files`,
      `open (key derivation and header): ${(t1 - t0).toFixed(0)} ms`,
      `stage and insert: ${(t2 - t1).toFixed(0)} ms, ${rate(t2 - t1)} MiB/s of backup file`,
      `CPU while staging and inserting: host ${hostCpu!.toFixed(2)} s, page process ${pageCpu!.toFixed(2)} s`,
      `floor (read and decrypt natively in one process): ${floorMs.toFixed(0)} ms, ${rate(floorMs)} MiB/s`,
      `peak memory above baseline: page process ${mib(rise.page)} MiB, host ${mib(rise.host)} MiB (${mib(rise.hostAnonymous)} MiB of it anonymous, sampled)`,
      `skipped items: ${result.skippedItems}`,
    ].join('\n'),
  );
});
