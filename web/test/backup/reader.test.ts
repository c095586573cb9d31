import { createHash } from 'node:crypto';
import { readFileSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { forgetPickedBackup, PICKED_BACKUP_URI, pickBackupFile, readAsStringAsync } from '../../src/bridge/fileLayer';
import { peekBackupVersion } from '../../src/backup/format';
import { disposeBackupManifest, manifestStream, restoreBackup, type Manifest } from '../../src/backup/restore';
import { toStoredVaultFilePath } from '../../src/bridge/vaultFiles';
import { makeBackupFixtures, type BackupFixtures } from '../harness/backupFixtures';
import { writeDocumentBackup, writeStreamBackup } from '../harness/backupWriter';
import { useTestHost } from '../harness/testHost';

const ctx = useTestHost();
let fx: BackupFixtures;

beforeAll(() => {
  fx = makeBackupFixtures();
}, 120000);

async function pick(path: string): Promise<void> {
  await ctx.host.answerDialog({ file: path });
  expect(await pickBackupFile()).not.toBeNull();
}

let savedInvoke: (typeof window.__CORVINHALL__ & object)['invoke'] | null = null;

function recordCalls(): { command: string; size: number; args: unknown }[] {
  const bridge = window.__CORVINHALL__!;
  const calls: { command: string; size: number; args: unknown }[] = [];
  const invoke = bridge.invoke;
  savedInvoke = invoke;
  bridge.invoke = (command, args, options) => {
    calls.push({
      command,
      size: args instanceof Uint8Array || ArrayBuffer.isView(args) ? (args as Uint8Array).length : -1,
      args,
    });
    return invoke(command, args, options);
  };
  return calls;
}

function restoreInvoke(): void {
  if (savedInvoke) window.__CORVINHALL__!.invoke = savedInvoke;
  savedInvoke = null;
}

/** Stages every payload into page memory and answers their texts by key. */
async function stageToMemory(manifest: Manifest): Promise<Map<string, string>> {
  const stream = manifestStream(manifest)!;
  const targets = new Map(stream.payloads.map((p) => [p.key, `file:///web/cache/${encodeURIComponent(p.key)}`]));
  await stream.stage(targets, []);
  const out = new Map<string, string>();
  for (const [key, address] of targets) out.set(key, await readAsStringAsync(address));
  return out;
}

describe('the generator and the test writer agree', () => {
  it('make the same version-4 bytes for the same seed', () => {
    const input = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8')) as {
      seed: string;
      passphrase: string;
      manifest: unknown;
      files: [string, string][];
    };
    const files = input.files.map(([k, b]) => [k, Buffer.from(b, 'base64')] as [string, Buffer]);
    const ours = writeStreamBackup(input.manifest, files, input.passphrase, input.seed);
    expect(ours.equals(readFileSync(fx.path('v4.corvinhall')))).toBe(true);
  });

  it('make the same version 1 to 3 bytes for the same seed', async () => {
    for (const version of [1, 2, 3]) {
      await pick(fx.path(`v${version}.corvinhall`));
      const manifest = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
      const ours = writeDocumentBackup(version, manifest, fx.passphrase, `backup-v${version}`);
      expect(ours.equals(readFileSync(fx.path(`v${version}.corvinhall`))), `version ${version}`).toBe(true);
    }
  });
});

describe('opening every fixture', () => {
  it('each good backup opens, and each damaged one fails with its code and message', async () => {
    for (const f of fx.fixtures) {
      await pick(fx.path(f.name));
      const opening = restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
      if ('code' in f.expect && f.expect.at === 'open') {
        await expect(opening, f.name).rejects.toMatchObject({
          name: 'BackupError',
          code: f.expect.code,
          message: f.expect.message,
        });
        continue;
      }
      const manifest = await opening;
      try {
        expect(manifest.vault.name, f.name).toBe('Family vault');
        const stream = manifestStream(manifest);
        expect(stream !== undefined, f.name).toBe(f.version === 4 || ('code' in f.expect && f.expect.at === 'stage'));
        if ('code' in f.expect) {
          await expect(stageToMemory(manifest), f.name).rejects.toMatchObject({ code: f.expect.code, message: f.expect.message });
        } else if (stream) {
          const staged = await stageToMemory(manifest);
          if (f.payloads)
            expect(
              [...staged].map(([k, t]) => [k, t.length]),
              f.name,
            ).toEqual(f.payloads);
        }
      } finally {
        disposeBackupManifest(manifest);
      }
    }
  });

  it('a wrong passphrase is told apart from damage', async () => {
    for (const name of ['v4.corvinhall', 'v1.corvinhall']) {
      await pick(fx.path(name));
      await expect(restoreBackup(PICKED_BACKUP_URI, 'backup pass phrase')).rejects.toMatchObject({
        code: 'wrong_passphrase',
        message: 'Incorrect backup passphrase',
      });
    }
  });

  it('the passphrase is used exactly as typed: no trimming, no Unicode normalisation', async () => {
    const typed = ' pass phrase e\u0301 ';
    const manifest = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8')).manifest as Manifest;
    const file = join(fx.dir, 'typed.corvinhall');
    writeFileSync(file, writeStreamBackup(manifest, [], typed, 'typed'));
    await pick(file);
    disposeBackupManifest(await restoreBackup(PICKED_BACKUP_URI, typed));
    for (const other of [typed.trim(), typed.normalize('NFC')]) {
      await expect(restoreBackup(PICKED_BACKUP_URI, other), JSON.stringify(other)).rejects.toMatchObject({
        code: 'wrong_passphrase',
      });
    }
  });

  it('with no file picked, opening fails as an invalid file and says why in its cause', async () => {
    await forgetPickedBackup();
    const failure = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase).catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: 'BackupError', code: 'invalid_format', message: 'Invalid backup file format' });
    expect((failure as Error).cause).toMatchObject({ message: 'Choose the backup file first.' });
  });

  it('the version test reads only the first 64 bytes', async () => {
    await pick(fx.path('v7.corvinhall'));
    const calls = recordCalls();
    try {
      await expect(restoreBackup(PICKED_BACKUP_URI, fx.passphrase)).rejects.toMatchObject({ code: 'unsupported_version' });
      const reads = calls.filter((c) => c.command === 'import_read').map((c) => c.args);
      expect(reads).toEqual([{ offset: 0, length: 64 }]);
    } finally {
      restoreInvoke();
    }
    await pick(fx.path('empty.corvinhall'));
    expect(await peekBackupVersion(PICKED_BACKUP_URI)).toBeNull();
  });
});

describe('a document backup too large to hold', () => {
  it('is refused after the version test, before it is read whole', async () => {
    // A sparse file: 256 MiB and one byte, of which only the start is written.
    const file = join(fx.dir, 'huge.corvinhall');
    writeFileSync(file, '{"magic":"QZVT","version":1,"salt":"');
    truncateSync(file, 256 * 1024 * 1024 + 1);
    await pick(file);
    const calls = recordCalls();
    try {
      await expect(restoreBackup(PICKED_BACKUP_URI, fx.passphrase)).rejects.toMatchObject({
        name: 'BackupError',
        code: 'invalid_format',
        message: 'Invalid backup file format',
      });
      expect(calls.filter((c) => c.command === 'import_read').map((c) => c.args)).toEqual([{ offset: 0, length: 64 }]);
    } finally {
      restoreInvoke();
    }
  });
});

describe('staging', () => {
  it('after dispose is refused, and a target no payload has is damage with nothing written', async () => {
    await pick(fx.path('v4.corvinhall'));
    const manifest = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
    const stream = manifestStream(manifest)!;
    const created: string[] = [];
    await expect(stream.stage(new Map([['nope', 'file:///web/cache/nope']]), created)).rejects.toMatchObject({
      code: 'corrupt',
    });
    expect(created).toEqual([]);
    disposeBackupManifest(manifest);
    disposeBackupManifest(manifest);
    await expect(stream.stage(new Map(), [])).rejects.toMatchObject({
      code: 'invalid_format',
      message: 'This backup is no longer available. Open it again.',
    });
  });

  it('pieces without a target are authenticated all the same', async () => {
    for (const name of ['v4-swapped.corvinhall', 'v4-end-not-end.corvinhall', 'v4-trailing.corvinhall']) {
      await pick(fx.path(name));
      const manifest = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
      const created: string[] = [];
      try {
        await expect(manifestStream(manifest)!.stage(new Map(), created), name).rejects.toMatchObject({ code: 'corrupt' });
        expect(created).toEqual([]);
      } finally {
        disposeBackupManifest(manifest);
      }
    }
    await pick(fx.path('v4.corvinhall'));
    const good = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
    const progress: number[] = [];
    await manifestStream(good)!.stage(new Map(), [], { onProgress: (done, total) => progress.push(total - done) });
    disposeBackupManifest(good);
    expect(progress.at(-1)).toBe(0);
  });

  it('a 20 MB payload reaches the host in pieces of at most 524,288 bytes', async () => {
    const size = 20 * 1024 * 1024 + 3;
    const big = Buffer.alloc(size, 'A');
    const manifest = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8')).manifest as Manifest;
    const id = (manifest.documents[0] as { id: string }).id;
    const file = join(fx.dir, 'big.corvinhall');
    writeFileSync(file, writeStreamBackup(manifest, [[id, big]], fx.passphrase, 'big'));
    await pick(file);
    const opened = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
    const calls = recordCalls();
    const progress: number[] = [];
    try {
      await manifestStream(opened)!.stage(new Map([[id, toStoredVaultFilePath('big-1.enc')]]), [], {
        onProgress: (done) => progress.push(done),
      });
    } finally {
      restoreInvoke();
      disposeBackupManifest(opened);
    }
    const writes = calls.filter((c) => c.command === 'import_stage_write');
    expect(writes).toHaveLength(41);
    expect(Math.max(...writes.map((w) => w.size))).toBe(524288);
    expect(writes.reduce((n, w) => n + w.size, 0)).toBe(size);
    expect(progress.at(-1)).toBe(size);
    expect(await ctx.host.call('import_stage_hash', { name: 'big-1.enc' })).toMatch(/^[0-9a-f]{64}$/);
  });
});

describe('staging writes', () => {
  it('files of several pieces, written side by side, are each whole and in order', async () => {
    const manifest = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8')).manifest as Manifest;
    // Every piece of every file differs, so a piece out of place changes the file's hash.
    const text = (seed: number, size: number) =>
      Buffer.from(Array.from({ length: size }, (_, i) => 65 + ((seed + Math.floor(i / 4096)) % 26)));
    const files: [string, Buffer][] = [
      ['one', text(0, 3 * 524288 + 7)],
      ['two', text(5, 2 * 524288)],
      ['three', text(11, 1)],
      ['four', text(17, 4 * 524288 - 1)],
    ];
    const file = join(fx.dir, 'several.corvinhall');
    writeFileSync(file, writeStreamBackup(manifest, files, fx.passphrase, 'several'));
    await pick(file);
    const opened = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
    const staged: string[] = [];
    try {
      const targets = new Map(files.map(([key]) => [key, toStoredVaultFilePath(`several-${key}.enc`)]));
      await manifestStream(opened)!.stage(targets, [], {}, (target) => staged.push(target));
    } finally {
      disposeBackupManifest(opened);
    }
    expect(staged.sort()).toEqual(files.map(([key]) => toStoredVaultFilePath(`several-${key}.enc`)).sort());
    for (const [key, bytes] of files) {
      const hash = createHash('sha256').update(bytes).digest('hex');
      expect(await ctx.host.call('import_stage_hash', { name: `several-${key}.enc` }), key).toBe(hash);
    }
  });

  it('a write the host refuses or a damaged piece ends staging at its own piece, and no later piece is written', async () => {
    const size = 4 * 524288 + 5;
    const manifest = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8')).manifest as Manifest;
    const id = (manifest.documents[0] as { id: string }).id;
    const refusal = { code: 'io', message: 'No space left on device (os error 28)' };
    const damaged = { name: 'BackupError', code: 'corrupt' };
    // Line 0 is the head; line 1 + k holds piece k. Pieces are read ahead of the one being written.
    const cases = [
      { name: 'the second write refused', refused: 2, damagedLine: null, fails: refusal, writes: 2 },
      { name: 'the second write refused, the piece after it damaged', refused: 2, damagedLine: 3, fails: refusal, writes: 2 },
      { name: 'the second piece damaged, its write never made', refused: 2, damagedLine: 2, fails: damaged, writes: 1 },
      { name: 'the last piece damaged', refused: 0, damagedLine: 5, fails: damaged, writes: 4 },
    ];
    for (const c of cases) {
      const file = join(fx.dir, 'refused.corvinhall');
      const bytes = writeStreamBackup(manifest, [[id, Buffer.alloc(size, 'B')]], fx.passphrase, 'refused');
      if (c.damagedLine !== null) {
        let at = 0;
        for (let line = 0; line < c.damagedLine; line++) at = bytes.indexOf(0x0a, at) + 1;
        bytes[at + 1] = '!'.charCodeAt(0);
      }
      writeFileSync(file, bytes);
      await pick(file);
      const opened = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
      const bridge = window.__CORVINHALL__!;
      const invoke = bridge.invoke;
      let writes = 0;
      bridge.invoke = (command, args, options) => {
        if (command === 'import_stage_write' && ++writes === c.refused) return Promise.reject(refusal);
        return invoke(command, args, options);
      };
      const created: string[] = [];
      try {
        const staging = manifestStream(opened)!.stage(new Map([[id, toStoredVaultFilePath('refused-1.enc')]]), created);
        if (c.fails === refusal) await expect(staging, c.name).rejects.toBe(refusal);
        else await expect(staging, c.name).rejects.toMatchObject(c.fails);
      } finally {
        bridge.invoke = invoke;
        disposeBackupManifest(opened);
      }
      expect(writes, c.name).toBe(c.writes);
      expect(created, c.name).toEqual([toStoredVaultFilePath('refused-1.enc')]);
    }
  });
});

describe('key material is zero-filled on every path', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    restoreInvoke();
  });

  /** Every derived key and HMAC output the platform hands back, in order. */
  function captureKeys(): { derived: ArrayBuffer[]; macs: ArrayBuffer[] } {
    const derived: ArrayBuffer[] = [];
    const macs: ArrayBuffer[] = [];
    const deriveBits = crypto.subtle.deriveBits.bind(crypto.subtle);
    const sign = crypto.subtle.sign.bind(crypto.subtle);
    vi.spyOn(crypto.subtle, 'deriveBits').mockImplementation(async (...args: Parameters<SubtleCrypto['deriveBits']>) => {
      const bits = await deriveBits(...args);
      derived.push(bits);
      return bits;
    });
    vi.spyOn(crypto.subtle, 'sign').mockImplementation(async (...args: Parameters<SubtleCrypto['sign']>) => {
      const mac = await sign(...args);
      macs.push(mac);
      return mac;
    });
    return { derived, macs };
  }

  const zero = (b: ArrayBuffer | undefined) => b !== undefined && new Uint8Array(b).every((x) => x === 0);

  /** Switches the picked file just before the reader's closing look at it. */
  function switchPickedFileAfterOpening(other: string): void {
    const bridge = window.__CORVINHALL__!;
    const invoke = bridge.invoke;
    savedInvoke = invoke;
    let picked = 0;
    bridge.invoke = async (command, args, options) => {
      if (command === 'import_picked' && ++picked === 2) {
        await ctx.host.answerDialog({ file: other });
        await invoke('import_pick', undefined, undefined);
      }
      return invoke(command, args, options);
    };
  }

  const cases: {
    name: string;
    file: string;
    passphrase?: string;
    before?: () => void;
    fails?: { code: string };
  }[] = [
    { name: 'a version-4 file that opens', file: 'v4.corvinhall' },
    { name: 'a wrong passphrase', file: 'v4.corvinhall', passphrase: 'not it', fails: { code: 'wrong_passphrase' } },
    { name: 'a changed header', file: 'v4-header-changed.corvinhall', fails: { code: 'corrupt' } },
    { name: 'a manifest that does not validate', file: 'v4-bad-manifest.corvinhall', fails: { code: 'corrupt' } },
    {
      name: 'a file switched after the head was read',
      file: 'v4.corvinhall',
      before: () => switchPickedFileAfterOpening(fx.path('v1.corvinhall')),
      fails: { code: 'import' },
    },
    { name: 'a version 1 to 3 file', file: 'v2.corvinhall' },
    {
      name: 'a version 1 to 3 file with a wrong passphrase',
      file: 'v2.corvinhall',
      passphrase: 'not it',
      fails: { code: 'wrong_passphrase' },
    },
  ];
  it.each(cases)('$name', async ({ file, passphrase, before, fails }) => {
    await pick(fx.path(file));
    const { derived, macs } = captureKeys();
    before?.();
    const opening = restoreBackup(PICKED_BACKUP_URI, passphrase ?? fx.passphrase);
    let manifest: Manifest | null = null;
    if (fails) await expect(opening).rejects.toMatchObject(fails);
    else manifest = await opening;
    expect(derived).toHaveLength(1);
    expect(zero(derived[0]), 'the master key').toBe(true);
    const stream = manifest ? manifestStream(manifest) : undefined;
    if (file.startsWith('v4')) {
      // The encryption key, then the check key.
      expect(zero(macs[1]), 'the check key').toBe(true);
      expect(zero(macs[0]), 'the encryption key').toBe(stream === undefined);
    }
    disposeBackupManifest(manifest);
    expect(macs.slice(0, 2).every(zero)).toBe(true);
  });
});
