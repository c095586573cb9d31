// What a sync stores, as a digest per vault table, for comparing two versions
// of the apply path: the folder fixture of the scripted phone, a first sync of
// a large folder, and an apply of hand-made items with awkward values and
// failures. The clock is fixed and device ids are masked, so two runs over
// the same folders print the same digests. The folders are written once into
// SYNC_RESULTS_DIR (default: a directory under the system's temp folder) and
// reused; SYNC_RESULTS_OUT names a file for the full dump.
//
//   npm run bench -- syncResults

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, it, vi } from 'vitest';
import { setDEK } from '../src/crypto/dekHolder';
import { desktopImportCommands, getDatabase } from '../src/db/database';
import { runMigrations } from '../src/db/migrations';
import { applyRemoteItems, type ApplyItem } from '../src/sync/apply';
import { findVaults } from '../src/sync/folderLayout';
import { linkDesktopFolder, runDesktopSync } from '../src/sync/folderSync';
import { shellSyncDeps } from '../src/sync/shellServices';
import { turnOnSync } from '../src/sync/state';
import type { SyncKind } from '../src/sync/kinds';
import { useTestHost } from '../test/harness/testHost';
import { fixture, fixtureDek, seedUnlockedVault, VAULT_ID } from '../test/sync/phone';
import { linkFixtureVault } from './linkedVault';

const ctx = useTestHost();
const NOW = Date.UTC(2026, 11, 14);
const DIR = process.env.SYNC_RESULTS_DIR ?? join(tmpdir(), 'corvinhall-sync-results');
const PHONE = resolve(__dirname, '../../tools/sync_phone.py');

beforeAll(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: NOW });
});
afterAll(() => {
  vi.useRealTimers();
});

function folder(name: string, args: string[]): string {
  const dir = join(DIR, name, 'Phone');
  if (!existsSync(dir)) {
    mkdirSync(join(DIR, name), { recursive: true });
    execFileSync('/usr/bin/python3', [PHONE, args[0]!, dir, ...args.slice(1)]);
  }
  return dir;
}

/** Every table of the session's copy, rows in rowid order, device ids masked. */
async function dump(): Promise<Record<string, unknown[]>> {
  const db = await getDatabase();
  const devices = (await db.getAllAsync<{ device_id: string }>('SELECT device_id FROM sync_vaults')).map((r) => r.device_id);
  const hex = (t: string) => Buffer.from(t, 'utf8').toString('hex').toUpperCase();
  const masks = devices.flatMap((d, i) => [
    [d, `<device${i}>`],
    [hex(d), `<device${i}>`],
  ]);
  const mask = (v: unknown) => (typeof v === 'string' ? masks.reduce((t, [d, m]) => t.split(d!).join(m), v) : v);
  const tables = await db.getAllAsync<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
  );
  const out: Record<string, unknown[]> = {};
  for (const { name } of tables) {
    const columns = (await db.getAllAsync<{ name: string }>(`PRAGMA table_info(${name})`)).map((c) => c.name);
    // The type and bytes of every value beside the value, so text is compared byte for byte.
    const exact = columns.map((c) => `typeof(${c}) || ':' || hex(${c}) AS ${c}_bytes`);
    const rows = await db.getAllAsync(`SELECT ${['rowid AS rowid_', '*', ...exact].join(', ')} FROM ${name} ORDER BY rowid`);
    out[name] = rows.map((r) => Object.fromEntries(Object.entries(r).map(([k, v]) => [k, mask(v)])));
  }
  return out;
}

async function committedDump(): Promise<Record<string, unknown[]>> {
  await desktopImportCommands.begin(null);
  try {
    return await dump();
  } finally {
    await desktopImportCommands.abort();
  }
}

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const rev = (n: number) => `1796083200000-${String(n).padStart(10, '0')}-${'c'.repeat(32)}`;

function credential(n: number, label: unknown, extra: Record<string, unknown> = {}): ApplyItem {
  return {
    kind: 'credentials',
    itemId: uuid(n),
    rev: rev(n),
    deleted: false,
    conflictOf: null,
    row: { id: uuid(n), label, category: 'c', encrypted_data: `e${n}`, created_at: 't', updated_at: 't', ...extra },
    expectRev: null,
  };
}

/** Items whose values and fates an apply must keep exactly. */
function awkwardItems(): ApplyItem[] {
  const items: ApplyItem[] = [];
  const labels: unknown[] = [
    "it's",
    '"quoted"',
    "'); DROP TABLE credentials; --",
    'nul \u0000 inside',
    'lone \ud800 surrogate',
    'pair \ud83d\ude00',
    'é'.repeat(3000),
    '',
    true,
    false,
    0,
    -0,
    9007199254740991,
    -9007199254740991,
    2 ** 63,
    1e21,
    0.1,
    1.5e-300,
    -123.456,
  ];
  labels.forEach((label, i) => items.push(credential(100 + i, label)));
  items.push(credential(150, 'object value', { category: { nested: 1 } }));
  items.push(credential(151, 'missing category', { category: null }));
  items.push(credential(152, 'nan', { encrypted_data: Number.NaN }));
  items.push({ ...credential(153, 'stale expectation'), expectRev: rev(1) });
  items.push(credential(154, 'taken by the other vault'));
  items.push({ ...credential(155, 'a copy'), conflictOf: `credentials/${uuid(100)}` });
  items.push({ ...credential(156, 'deleted'), deleted: true, row: null, expectRev: rev(156) });
  items.push({ ...credential(157, 'gone'), deleted: true, row: null });
  items.push({ ...credential(100, 'the same key again'), rev: rev(9999), expectRev: rev(100) });
  items.push({
    kind: 'documents',
    itemId: uuid(160),
    rev: rev(160),
    deleted: false,
    conflictOf: null,
    row: {
      label: 'doc',
      category: 'd',
      file_name: 'a.pdf',
      file_type: 'application/pdf',
      file_size: 2 ** 53 + 2,
      encrypted_file_path: 'text of the file',
      created_at: 't',
      updated_at: 't',
    },
    expectRev: null,
  });
  items.push({
    kind: 'messages',
    itemId: uuid(161),
    rev: rev(161),
    deleted: false,
    conflictOf: null,
    row: {
      label: 'm',
      recipient: 'r',
      category: 'c',
      media_type: 'audio',
      file_name: 'a.m4a',
      file_type: 'audio/mp4',
      file_size: 12,
      duration: 12.345,
      encrypted_file_path: 'f',
      created_at: 't',
      updated_at: 't',
    },
    expectRev: null,
  });
  const card = (itemId: string, n: number, conflictOf: string | null): ApplyItem => ({
    kind: 'emergency_cards',
    itemId,
    rev: rev(n),
    deleted: false,
    conflictOf,
    row: { id: uuid(n), encrypted_data: `card ${n}`, created_at: 't', updated_at: 't' },
    expectRev: null,
  });
  items.push(card('singleton', 170, null));
  items.push(card(uuid(171), 171, 'emergency_cards/singleton'));
  items.push({ ...credential(180, 'not a kind'), kind: 'passwords' as SyncKind });
  // Enough plain items to span several groups, one failing in the middle.
  for (let n = 1000; n < 1700; n++) items.push(credential(n, n === 1333 ? null : `Login ${n}`));
  return items;
}

async function applyAwkward(): Promise<{ counts: unknown; tables: Record<string, unknown[]> }> {
  await desktopImportCommands.begin(null);
  const db = await getDatabase();
  try {
    await runMigrations(db);
    await db.execAsync('DELETE FROM vaults');
    const vault = (id: string) =>
      db.runAsync(
        "INSERT INTO vaults (id, name, created_at, updated_at, salt, wrapped_dek, verification_token) VALUES (?, ?, 't', 't', 's', 'w', 'v')",
        id,
        id,
      );
    await vault('vault-a');
    await vault('vault-b');
    await db.runAsync(
      "INSERT INTO credentials (id, vault_id, label, category, encrypted_data, created_at, updated_at) VALUES (?, 'vault-b', 'b', 'c', 'e', 't', 't')",
      uuid(154),
    );
    for (const n of [100, 156, 157]) {
      await db.runAsync(
        "INSERT INTO credentials (id, vault_id, label, category, encrypted_data, created_at, updated_at) VALUES (?, 'vault-a', 'old', 'c', 'e', 't', 't')",
        uuid(n),
      );
    }
    await turnOnSync('vault-a', 'f'.repeat(32), NOW);
    await db.runAsync("UPDATE sync_items SET rev = ? WHERE item_id = ? AND vault_id = 'vault-a'", rev(100), uuid(100));
    await db.runAsync("UPDATE sync_items SET rev = ? WHERE item_id = ? AND vault_id = 'vault-a'", rev(156), uuid(156));
    setDEK(fixtureDek());
    const counts = await applyRemoteItems('vault-a', awkwardItems(), rev(99999));
    return { counts, tables: await dump() };
  } finally {
    await desktopImportCommands.abort();
  }
}

async function firstSyncOfLargeFolder(dir: string): Promise<Record<string, unknown[]>> {
  await ctx.host.answerDialog({ folder: dir });
  const ref = (await shellSyncDeps.pick())!;
  const [tree] = await findVaults(shellSyncDeps.folder(ref.token));
  await linkFixtureVault(fixture, ref, tree!.syncId);
  setDEK(fixtureDek());
  const outcome = await runDesktopSync(VAULT_ID);
  return { outcome: [outcome], ...(await committedDump()) };
}

function digest(tables: Record<string, unknown[]>): string[] {
  return Object.entries(tables).map(
    ([name, rows]) =>
      `  ${name.padEnd(22)} ${String(rows.length).padStart(6)} rows  ${createHash('sha256').update(JSON.stringify(rows)).digest('hex').slice(0, 16)}`,
  );
}

it('prints what each sync fixture stores', async () => {
  const results: Record<string, unknown> = {};
  const lines: string[] = [];

  const awkward = await applyAwkward();
  results.awkward = awkward;
  lines.push(`awkward items: ${JSON.stringify(awkward.counts)}`, ...digest(awkward.tables));

  await seedUnlockedVault();
  await ctx.host.answerDialog({ folder: folder('fixture', ['folder']) });
  const linked = await linkDesktopFolder(VAULT_ID);
  const fixtureTables = { outcome: [linked], ...(await committedDump()) };
  results.fixture = fixtureTables;
  lines.push('folder fixture:', ...digest(fixtureTables));

  const large = await firstSyncOfLargeFolder(folder('large', ['bench', '3000', '12', '65536']));
  results.large = large;
  lines.push('first sync, 3,000 items + 12 files:', ...digest(large));

  if (process.env.SYNC_RESULTS_OUT) writeFileSync(process.env.SYNC_RESULTS_OUT, JSON.stringify(results));
  console.log(lines.join('\n'));
});
