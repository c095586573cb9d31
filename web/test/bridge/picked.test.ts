import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { readPickedBackup, pickBackupFile } from '../../src/bridge/fileLayer';
import { useTestHost } from '../harness/testHost';

const ctx = useTestHost();

describe('the test host bridge', () => {
  it('reads a picked file in pieces', async () => {
    const path = join(ctx.host.dataDir, 'x.corvinhall');
    writeFileSync(path, Buffer.from('hello world'));
    await ctx.host.answerDialog({ file: path });
    expect(await pickBackupFile()).toEqual({ name: 'x.corvinhall', folder: expect.any(String), size: 11 });
    expect(new TextDecoder().decode(await readPickedBackup(6, 100))).toBe('world');
  });
});
