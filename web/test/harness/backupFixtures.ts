// Runs the Python generator for phone backups into a temporary folder.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inject } from 'vitest';
import { FIXTURE_TOOL, PYTHON } from './vaultFixture';

export interface BackupFixture {
  name: string;
  size: number;
  expect: { ok: true } | { code: string; message: string; at: 'open' | 'stage' };
  version?: number;
  items?: number;
  createdAt?: string;
  skipped?: number;
  payloads?: [string, number][];
  /** The manifest hash, computed by the generator from the manifest it wrote. */
  hash?: string;
}

export interface BackupFixtures {
  dir: string;
  passphrase: string;
  vaultId: string;
  fixtures: BackupFixture[];
  path(name: string): string;
  get(name: string): BackupFixture;
}

export function makeBackupFixtures(): BackupFixtures {
  if (!existsSync(PYTHON)) throw new Error(`${PYTHON} (with python3-cryptography) is needed to make the backup fixtures`);
  const dir = mkdtempSync(join(inject('testHostRoot'), 'backups-'));
  const run = spawnSync(PYTHON, [FIXTURE_TOOL, 'backups', dir], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`The fixture generator failed: ${run.stderr}`);
  const index = JSON.parse(readFileSync(join(dir, 'index.json'), 'utf8')) as Omit<BackupFixtures, 'dir' | 'path' | 'get'>;
  return {
    ...index,
    dir,
    path: (name) => join(dir, name),
    get(name) {
      const f = index.fixtures.find((x) => x.name === name);
      if (!f) throw new Error(`no fixture ${name}`);
      return f;
    },
  };
}
