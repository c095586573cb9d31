// @vitest-environment node
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { buildSync } from 'esbuild';
import { afterAll, describe, expect, it } from 'vitest';
import * as source from './errors';

type Kinds = typeof source;

const made: [keyof Kinds, (k: Kinds) => Error, Record<string, unknown>][] = [
  ['CryptoError', (k) => new k.CryptoError('Decryption failed', new Error('inner')), { message: 'Decryption failed' }],
  ['InvalidPasswordError', (k) => new k.InvalidPasswordError(), { message: 'Incorrect password' }],
  ['VaultLockedError', (k) => new k.VaultLockedError(), { message: 'Vault is locked. DEK is not available.' }],
  ['NotFoundError', (k) => new k.NotFoundError('Vault not found', 'v1'), { message: 'Vault not found', entityId: 'v1' }],
  ['DatabaseError', (k) => new k.DatabaseError('no'), { message: 'no' }],
  [
    'BackupError',
    (k) => new k.BackupError('corrupt', 'Backup data is corrupted'),
    { message: 'Backup data is corrupted', code: 'corrupt' },
  ],
  ['VaultFilePathError', (k) => new k.VaultFilePathError('Not a vault file: x'), { message: 'Not a vault file: x' }],
];

/** The kinds as the production build ships them: bundled and minified. */
async function minifiedKinds(dir: string): Promise<Kinds> {
  const out = buildSync({
    entryPoints: [join(__dirname, 'errors.ts')],
    bundle: true,
    minify: true,
    format: 'esm',
    target: 'es2022',
    write: false,
  });
  const file = join(dir, 'errors.min.mjs');
  writeFileSync(file, out.outputFiles[0]!.text);
  return (await import(/* @vite-ignore */ pathToFileURL(file).href)) as Kinds;
}

describe('error kinds', () => {
  const dir = mkdtempSync(join(tmpdir(), 'errors-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it.each(made)('%s keeps its name, message and fields, also when minified', async (name, make, fields) => {
    for (const kinds of [source, await minifiedKinds(dir)]) {
      const e = make(kinds);
      expect(e).toBeInstanceOf(Error);
      expect(e).toBeInstanceOf(kinds[name] as unknown as new () => Error);
      expect(e.name).toBe(name);
      expect(e).toMatchObject(fields);
    }
  });

  it('the cause is kept only when given', () => {
    const inner = new Error('inner');
    expect(new source.BackupError('corrupt', 'm', inner).cause).toBe(inner);
    expect('cause' in new source.BackupError('corrupt', 'm')).toBe(false);
  });
});
