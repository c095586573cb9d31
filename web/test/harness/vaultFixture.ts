// The Python-made fixture vault and the way tests put it into the test host.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { DesktopDatabase } from '../../src/db/database';

export interface FixtureVault {
  seed: string;
  password: string;
  dekBase64: string;
  vault: Record<string, unknown> & { id: string };
  tables: Record<string, Record<string, unknown>[]>;
  expected: Record<string, Record<string, Record<string, unknown>>>;
  undecryptable: Record<string, number>;
}

export function loadFixtureVault(): FixtureVault {
  return JSON.parse(readFileSync(resolve(__dirname, '../fixtures/vault-basic.json'), 'utf8')) as FixtureVault;
}

export async function insertRow(db: DesktopDatabase, table: string, row: Record<string, unknown>): Promise<void> {
  const columns = Object.keys(row);
  await db.runAsync(
    `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${columns.map(() => '?').join(', ')})`,
    columns.map((c) => row[c]),
  );
}

/** Inserts the fixture's vault and every item row (the caller holds an import session). */
export async function insertFixture(db: DesktopDatabase, fixture: FixtureVault): Promise<void> {
  await insertRow(db, 'vaults', fixture.vault);
  for (const [table, rows] of Object.entries(fixture.tables)) {
    for (const row of rows) await insertRow(db, table, row);
  }
}

export const PYTHON = '/usr/bin/python3';
export const FIXTURE_TOOL = resolve(__dirname, '../../../tools/make_fixtures.py');
