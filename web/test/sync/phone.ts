// Sync-folder fixtures from the scripted phone, and a desktop vault seeded
// from the fixture vault that phone also starts from.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setDEK, wipeDEK } from '../../src/crypto/dekHolder';
import { desktopImportCommands, getDatabase } from '../../src/db/database';
import { runMigrations } from '../../src/db/migrations';
import { toByteArray } from '../../src/lib/base64';
import type { TestHost } from '../harness/testHost';
import { insertFixture, loadFixtureVault, PYTHON } from '../harness/vaultFixture';

export const PHONE_TOOL = resolve(__dirname, '../../../tools/sync_phone.py');
export const fixture = loadFixtureVault();
export const VAULT_ID = fixture.vault.id;

export interface Scenario {
  syncId: string;
  phone: string;
  tablet: string;
  password: string;
  newPassword?: string;
  items: Record<string, { rev: string; deleted: boolean; label: string | null }>;
  taxKey: string;
  taxFile: string;
}

/** Writes a phone's sync folder into a fresh directory. */
export function phoneFolder(...flags: string[]): { dir: string; scenario: Scenario } {
  const dir = join(mkdtempSync(join(tmpdir(), 'sync-folder-')), 'Phone');
  execFileSync(PYTHON, [PHONE_TOOL, 'folder', dir, ...flags]);
  return { dir, scenario: JSON.parse(readFileSync(join(dir, 'scenario.json'), 'utf8')) as Scenario };
}

export function fixtureDek(): Uint8Array {
  return toByteArray(fixture.dekBase64);
}

/** The fixture vault as the live vault, unlocked. */
export async function seedUnlockedVault(): Promise<void> {
  wipeDEK();
  await desktopImportCommands.abort();
  await desktopImportCommands.begin(null);
  const db = await getDatabase();
  await runMigrations(db);
  await db.execAsync('DELETE FROM vaults');
  await insertFixture(db, fixture);
  await desktopImportCommands.commit();
  setDEK(fixtureDek());
}

export function liveVault(host: TestHost): Buffer | null {
  const path = join(host.dataDir, 'app.corvinhall', 'vault.sqlite');
  return existsSync(path) ? readFileSync(path) : null;
}
