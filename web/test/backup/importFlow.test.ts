import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { PICKED_BACKUP_URI, pickBackupFile } from '../../src/bridge/fileLayer';
import {
  closeBackup,
  countDesktopItems,
  DesktopImportClashError,
  DesktopImportOlderError,
  desktopCopyInfo,
  importPhoneBackup,
  isOlderThanCopy,
  needsShrinkConfirm,
  openPhoneBackup,
  runDesktopImport,
  staleDays,
  type OpenedBackup,
} from '../../src/backup/importFlow';
import { importVault, manifestStream, restoreBackup } from '../../src/backup/restore';
import { getDEK, setDEK, wipeDEK } from '../../src/crypto/dekHolder';
import { deriveKey, unwrapDEK } from '../../src/crypto/keys';
import { desktopImportCommands, getDatabase } from '../../src/db/database';
import { runMigrations } from '../../src/db/migrations';
import { DocumentRepository, NoteRepository, VaultRepository } from '../../src/db/repositories';
import { toByteArray } from '../../src/lib/base64';
import { makeBackupFixtures, type BackupFixtures } from '../harness/backupFixtures';
import { writeDocumentBackup, writeStreamBackup } from '../harness/backupWriter';
import { useTestHost } from '../harness/testHost';
import { loadFixtureVault } from '../harness/vaultFixture';

const ctx = useTestHost();
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ISO_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const vaultFixture = loadFixtureVault();
const VAULT_ID = vaultFixture.vault.id;
let fx: BackupFixtures;

beforeAll(() => {
  fx = makeBackupFixtures();
}, 120000);

const dataFolder = () => join(ctx.host.dataDir, 'app.corvinhall');
const live = () => (existsSync(join(dataFolder(), 'vault.sqlite')) ? readFileSync(join(dataFolder(), 'vault.sqlite')) : null);
const staged = () => (existsSync(join(dataFolder(), 'import-files')) ? readdirSync(join(dataFolder(), 'import-files')) : []);

async function open(name: string): Promise<OpenedBackup> {
  await ctx.host.answerDialog({ file: fx.path(name) });
  await pickBackupFile();
  return openPhoneBackup(PICKED_BACKUP_URI, fx.passphrase);
}

async function pickFile(name: string): Promise<void> {
  await ctx.host.answerDialog({ file: fx.path(name) });
  await pickBackupFile();
}

/** Runs a failing step and checks that the live vault is byte for byte as before and nothing is left staged. */
async function unchangedAfter(step: () => Promise<unknown>, expected: Record<string, unknown> | (new (...a: never[]) => Error)) {
  const before = live();
  const failure = step();
  if (typeof expected === 'function') await expect(failure).rejects.toBeInstanceOf(expected);
  else await expect(failure).rejects.toMatchObject(expected);
  const after = live();
  expect(after === null ? null : Buffer.compare(after, before!)).toBe(before === null ? null : 0);
  expect(staged()).toEqual([]);
  // The session was aborted: a new one can begin.
  await desktopImportCommands.begin(null);
  await desktopImportCommands.abort();
}

async function unlockFixtureVault(): Promise<void> {
  const vault = await VaultRepository.getVault(VAULT_ID);
  const { key } = await deriveKey(vaultFixture.password, toByteArray(vault.salt));
  setDEK(await unwrapDEK(vault.wrappedDek, key));
}

describe('rules', () => {
  it.each([
    [7, 10, true],
    [8, 10, false],
    [1, 9, false],
    [5, null, false],
  ])('backup of %d items against a copy of %s needs the typed word: %s', (backup, desktop, expected) => {
    expect(needsShrinkConfirm(backup, desktop)).toBe(expected);
  });

  it.each([
    ['2026-01-01T00:00:00.000Z', '2026-01-02T00:00:00.000Z', true],
    ['2026-01-02T00:00:00.000Z', '2026-01-02T00:00:00.000Z', false],
    ['2026-01-03T00:00:00.000Z', '2026-01-02T00:00:00.000Z', false],
    ['not a time', '2026-01-02T00:00:00.000Z', false],
    ['2026-01-01T00:00:00.000Z', null, false],
    ['2026-01-01T00:00:00.000Z', 'not a time', false],
    ['2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.001Z', true],
  ])('a backup of %s is older than a copy of %s: %s', (backup, copy, expected) => {
    expect(isOlderThanCopy(backup, copy)).toBe(expected);
  });

  it('counts whole days past seven as stale', () => {
    const t = Date.parse('2026-01-01T00:00:00.000Z');
    expect(staleDays('2026-01-01T00:00:00.000Z', t + 7 * 86400000 + 23 * 3600000)).toBeNull();
    expect(staleDays('2026-01-01T00:00:00.000Z', t + 8 * 86400000)).toBe(8);
    expect(staleDays('yesterday', t)).toBeNull();
  });
});

describe('a computer without a vault', () => {
  it('damaged backups fail with their code and message and leave nothing behind', async () => {
    for (const f of fx.fixtures) {
      if (!('code' in f.expect)) continue;
      const { code, message } = f.expect;
      if (f.expect.at === 'open') {
        await unchangedAfter(() => open(f.name), { code, message });
      } else {
        await unchangedAfter(async () => runDesktopImport(await open(f.name), { kind: 'add' }), { code, message });
      }
    }
    expect(live()).toBeNull();
  });

  it('a backup naming no vault is added at once', async () => {
    const opened = await open('v4-no-vault-id.corvinhall');
    expect(opened.check).toEqual({
      status: 'ready',
      target: { kind: 'add' },
      choices: [],
      desktopItems: null,
      desktopBackupCreatedAt: null,
    });
    expect(manifestStream(opened.manifest)!.disposed).toBe(false);
    closeBackup(opened);
    expect(manifestStream(opened.manifest)!.disposed).toBe(true);
    closeBackup(null);
  });

  it('adds the first backup with no snapshot, and opening it again is up to date', async () => {
    const opened = await open('v1.corvinhall');
    expect(opened.check).toEqual({
      status: 'ready',
      target: { kind: 'add' },
      choices: [],
      desktopItems: null,
      desktopBackupCreatedAt: null,
    });
    expect(opened.hash).toBe(fx.get('v1.corvinhall').hash);
    const progress: [number, number][] = [];
    const result = await runDesktopImport(opened, { kind: 'add' }, (d, t) => progress.push([d, t]));
    expect(result).toEqual({ vaultId: VAULT_ID, skippedItems: 0 });
    expect(progress).toEqual([[opened.backupItems, opened.backupItems]]);
    const snapshots = join(dataFolder(), 'snapshots');
    expect(existsSync(snapshots) ? readdirSync(snapshots) : []).toEqual([]);
    expect(staged()).toEqual([]);
    const again = await open('v1.corvinhall');
    expect(again.check).toEqual({ status: 'up-to-date', vault: { id: VAULT_ID, name: 'Family vault' } });
    expect(manifestStream(again.manifest)).toBeUndefined();
    const info = await desktopCopyInfo(VAULT_ID);
    expect(info!.backupCreatedAt).toBe(fx.get('v1.corvinhall').createdAt);
    expect(info!.importedAt).toMatch(ISO_MS);
    expect(await desktopCopyInfo('no-such-vault')).toBeNull();
  });
});

describe('replacing the copy', () => {
  it('versions 2, 3 and 4 replace it in turn, each after a snapshot', async () => {
    for (const name of ['v2.corvinhall', 'v3.corvinhall', 'v4.corvinhall']) {
      const opened = await open(name);
      expect(opened.check).toMatchObject({ status: 'ready', target: { kind: 'replace', vault: { id: VAULT_ID } } });
      expect(opened.hash, name).toBe(fx.get(name).hash);
      const progress: number[] = [];
      const totals = new Set<number>();
      const result = await runDesktopImport(
        opened,
        (opened.check as { target: { kind: 'replace'; vault: { id: string; name: string } } }).target,
        (d, t) => {
          progress.push(d);
          totals.add(t);
        },
      );
      expect(result, name).toEqual({ vaultId: VAULT_ID, skippedItems: 0 });
      expect(manifestStream(opened.manifest)?.disposed ?? true, name).toBe(true);
      expect(progress.at(-1)).toBe(opened.backupItems);
      expect(progress).toEqual([...progress].sort((a, b) => a - b));
      expect([...totals]).toEqual([opened.backupItems]);
      const payloads = fx.get(name).payloads;
      if (payloads) {
        // While staging, progress counts the documents' and messages' files, never a thumbnail.
        expect(progress.at(-2), name).toBe(payloads.filter(([key]) => !key.endsWith('-thumb')).length);
        expect(progress.length, name).toBeGreaterThan(payloads.length);
      } else {
        expect(progress, name).toEqual([opened.backupItems]);
      }
      expect(staged()).toEqual([]);
    }
    const snapshots = readdirSync(join(dataFolder(), 'snapshots'));
    expect(snapshots).toHaveLength(2);
    expect(snapshots.every((s) => s.startsWith(`${VAULT_ID}-`))).toBe(true);
  });

  it('the imported items read back through the repositories', async () => {
    await unlockFixtureVault();
    const db = await getDatabase();
    const sizes = await db.getAllAsync<{ label: string; n: number }>(
      "SELECT label, length(encrypted_file_path) AS n FROM documents WHERE category = 'Sizes' ORDER BY n",
    );
    expect(sizes.map((s) => s.n)).toEqual([0, 524288, 524289]);
    const passport = vaultFixture.tables.documents![0]!.id as string;
    expect(await DocumentRepository.readDocumentFile(passport)).toBe(vaultFixture.expected.documents![passport]!.file);
    const thumb = await db.getFirstAsync<{ t: string }>('SELECT thumbnail_encrypted_path AS t FROM messages');
    expect(thumb!.t).toBe(vaultFixture.tables.messages![0]!.thumbnail_encrypted_path);
    expect((await NoteRepository.getNotesByVault(VAULT_ID)).items).toHaveLength(1);
    const letters = await db.getAllAsync<{ id: string }>('SELECT id FROM executor_letters');
    expect(letters).toHaveLength(1);
    expect(letters[0]!.id).not.toBe(vaultFixture.tables.executor_letters![0]!.id);
    const card = await db.getFirstAsync<{ id: string }>('SELECT id FROM emergency_cards');
    expect(card!.id).toBe(vaultFixture.tables.emergency_cards![0]!.id);
    expect(fromB64(getDEK())).toBe(vaultFixture.dekBase64);
    wipeDEK();
  });

  it('an older backup is answered "older" and refused when forced', async () => {
    const opened = await open('v4-older.corvinhall');
    expect(opened.check).toEqual({
      status: 'older',
      vault: { id: VAULT_ID, name: 'Family vault' },
      desktopBackupCreatedAt: fx.get('v4.corvinhall').createdAt,
    });
    expect(manifestStream(opened.manifest)!.disposed).toBe(true);
    await unchangedAfter(() => runDesktopImport(opened, { kind: 'add' }), {
      code: 'invalid_format',
      message: 'Nothing to import.',
    });
  });

  it('refuses a replace of another vault', async () => {
    const opened = await open('v4-newer.corvinhall');
    await unchangedAfter(() => runDesktopImport(opened, { kind: 'replace', vault: { id: 'someone-else', name: 'X' } }), {
      code: 'invalid_format',
      message: 'This backup is from a different vault.',
    });
  });

  it('a newer backup replaces the copy, dropping what it no longer holds', async () => {
    const result = await importPhoneBackup(PICKED_BACKUP_URI, fx.passphrase);
    expect(result).toEqual({ vaultId: VAULT_ID, skippedItems: 0 });
    const db = await getDatabase();
    expect(await db.getAllAsync('SELECT id FROM notes')).toEqual([]);
  });
});

describe('adding a second vault', () => {
  it('takes a free name and snapshots under its id', async () => {
    const opened = await open('v4-other-vault.corvinhall');
    expect(opened.check).toMatchObject({ status: 'ready', target: { kind: 'add' } });
    const { vaultId } = await runDesktopImport(opened, { kind: 'add' });
    expect((await VaultRepository.getVault(vaultId)).name).toBe('Family vault (2)');
    expect(readdirSync(join(dataFolder(), 'snapshots')).some((s) => s.startsWith(`${vaultId}-`))).toBe(true);
  });

  it('a backup whose items are already in another vault is a clash', async () => {
    const opened = await open('v4-clash.corvinhall');
    await unchangedAfter(() => runDesktopImport(opened, { kind: 'add' }), DesktopImportClashError);
    await expect(runDesktopImport(await open('v4-clash.corvinhall'), { kind: 'add' })).rejects.toMatchObject({
      name: 'DesktopImportClashError',
      message: 'This backup holds items that are already in another vault on this computer.',
      cause: { message: expect.stringMatching(/UNIQUE constraint failed/) },
    });
  });

  it('a backup naming no vault lets the user choose, and a replace keeps the chosen id', async () => {
    const opened = await open('v4-no-vault-id.corvinhall');
    expect(opened.check).toMatchObject({ status: 'ready', target: null });
    const choices = (opened.check as { choices: { name: string }[] }).choices;
    expect(choices.map((c) => c.name)).toEqual(['Family vault', 'Family vault (2)']);
    // Its time lies before the copy's, so a replace of the first vault is refused as older.
    await unchangedAfter(
      () => runDesktopImport(opened, { kind: 'replace', vault: { id: VAULT_ID, name: 'Family vault' } }),
      DesktopImportOlderError,
    );
    const again = await open('v4-no-vault-id.corvinhall');
    await expect(
      runDesktopImport(again, { kind: 'replace', vault: { id: VAULT_ID, name: 'Family vault' } }),
    ).rejects.toMatchObject({
      name: 'DesktopImportOlderError',
      message: 'This backup is older than the desktop copy.',
      desktopBackupCreatedAt: fx.get('v4-newer.corvinhall').createdAt,
    });
  });

  it('a backup naming no vault that is added gets a new id and the general snapshot name', async () => {
    const count = () => readdirSync(join(dataFolder(), 'snapshots')).filter((s) => s.startsWith('new-vault-')).length;
    const before = count();
    // Made by an old phone app: no vault id, and credentials, notes and records without ids.
    const opened = await open(
      freshBackup('no-id-added', undefined, (m) => {
        for (const member of ['credentials', 'notes', 'records'])
          for (const item of m[member] as Record<string, unknown>[]) delete item.id;
      }),
    );
    expect(opened.check).toMatchObject({ status: 'ready', target: null });
    const { vaultId } = await runDesktopImport(opened, { kind: 'add' });
    expect(vaultId).toMatch(UUID);
    expect(count()).toBe(before + 1);
    const db = await getDatabase();
    const vault = await db.getFirstAsync<{ name: string; created_at: string; updated_at: string; biometric_enabled: number }>(
      'SELECT name, created_at, updated_at, biometric_enabled FROM vaults WHERE id = ?',
      vaultId,
    );
    expect(vault).toMatchObject({ name: 'Family vault (3)', biometric_enabled: 0 });
    expect(vault!.created_at).toMatch(ISO_MS);
    expect(vault!.updated_at).toBe(vault!.created_at);
    for (const table of ['credentials', 'notes', 'records']) {
      const ids = await db.getAllAsync<{ id: string }>(`SELECT id FROM ${table} WHERE vault_id = ?`, vaultId);
      expect(ids.length, table).toBe((vaultFixture.tables[table] ?? []).length);
      expect(
        ids.every((r) => UUID.test(r.id)),
        table,
      ).toBe(true);
    }
  });

  it('a backup naming no vault that replaces one keeps that vault id and name', async () => {
    const other = (await VaultRepository.getAllVaults()).find((v) => v.name === 'Family vault (2)')!;
    const opened = await open(
      freshBackup('no-id-replace', undefined, (m) => {
        m.createdAt = '2026-11-01T00:00:00.000Z';
      }),
    );
    const result = await runDesktopImport(opened, { kind: 'replace', vault: { id: other.id, name: other.name } });
    expect(result).toEqual({ vaultId: other.id, skippedItems: 0 });
    expect((await VaultRepository.getVault(other.id)).name).toBe('Family vault (2)');
    const db = await getDatabase();
    expect(await db.getAllAsync("SELECT id FROM notes WHERE vault_id = ? AND id NOT LIKE 'no-id-replace-%'", other.id)).toEqual(
      [],
    );
    expect((await desktopCopyInfo(other.id))!.backupCreatedAt).toBe('2026-11-01T00:00:00.000Z');
  });

  it('a vault id that cannot name a snapshot still imports, with the general snapshot name', async () => {
    const before = readdirSync(join(dataFolder(), 'snapshots')).filter((s) => s.startsWith('new-vault-')).length;
    const opened = await open('v4-odd-vault-id.corvinhall');
    const { vaultId } = await runDesktopImport(opened, { kind: 'add' });
    expect(vaultId).toBe('vault_id_with_underscores');
    expect(readdirSync(join(dataFolder(), 'snapshots')).filter((s) => s.startsWith('new-vault-')).length).toBe(before + 1);
  });
});

describe('item files', () => {
  it('a document without its file is skipped, a message without its thumbnail keeps a null one', async () => {
    const base = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8'));
    const m = base.manifest;
    const prefix = (id: string) => `files-${id}`;
    const manifest = {
      ...m,
      vault: { ...m.vault, id: 'files-vault' },
      credentials: [],
      notes: [],
      records: [],
      emergencyCard: null,
      executorLetter: null,
      documents: m.documents.slice(0, 2).map((d: { id: string }) => ({ ...d, id: prefix(d.id) })),
      messages: m.messages.map((x: { id: string }) => ({ ...x, id: prefix(x.id) })),
    };
    const [firstDoc] = manifest.documents as { id: string }[];
    const [message] = manifest.messages as { id: string }[];
    // Only the first document's file and the message's own file travel; no thumbnail.
    const files: [string, Buffer][] = [
      [firstDoc!.id, Buffer.from(base.files[0][1], 'base64')],
      [message!.id, Buffer.from('bWVkaWE=')],
    ];
    writeFileSync(fx.path('files.corvinhall'), writeStreamBackup(manifest, files, fx.passphrase, 'files'));
    await pickFile('files.corvinhall');
    const result = await importPhoneBackup(PICKED_BACKUP_URI, fx.passphrase);
    expect(result).toEqual({ vaultId: 'files-vault', skippedItems: 1 });
    const db = await getDatabase();
    expect(await db.getAllAsync("SELECT id FROM documents WHERE vault_id = 'files-vault'")).toEqual([{ id: firstDoc!.id }]);
    expect(
      await db.getFirstAsync(
        "SELECT encrypted_file_path AS f, thumbnail_encrypted_path AS t FROM messages WHERE vault_id = 'files-vault'",
      ),
    ).toEqual({
      f: 'bWVkaWE=',
      t: null,
    });
    // Opening it again changes nothing and answers the vault.
    expect(await importPhoneBackup(PICKED_BACKUP_URI, fx.passphrase)).toEqual({ vaultId: 'files-vault', skippedItems: 0 });
  });

  it('ids such as "constructor" and "__proto__" never find an inherited file', async () => {
    const base = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8'));
    const m = base.manifest;
    const manifest = {
      ...m,
      version: 3,
      vault: { ...m.vault, id: 'proto-vault' },
      credentials: [],
      notes: [],
      records: [],
      emergencyCard: null,
      executorLetter: null,
      documents: [
        { ...m.documents[0], id: 'constructor' },
        { ...m.documents[1], id: 'toString' },
      ],
      messages: [{ ...m.messages[0], id: '__proto__' }],
      files: { toString: 'dGV4dA==' },
    };
    writeFileSync(fx.path('proto.corvinhall'), writeDocumentBackup(3, manifest, fx.passphrase, 'proto'));
    await pickFile('proto.corvinhall');
    const result = await importPhoneBackup(PICKED_BACKUP_URI, fx.passphrase);
    expect(result).toEqual({ vaultId: 'proto-vault', skippedItems: 2 });
    const db = await getDatabase();
    expect(await db.getAllAsync("SELECT id, encrypted_file_path AS f FROM documents WHERE vault_id = 'proto-vault'")).toEqual([
      { id: 'toString', f: 'dGV4dA==' },
    ]);
  });

  it("columns that are not the backup's to set keep what the import decides", async () => {
    const base = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8'));
    const m = base.manifest;
    const forged = { encrypted_file_path: '../elsewhere.enc', thumbnail_encrypted_path: '../thumb.enc', dedupe_key: 'forged' };
    const times = { created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z' };
    const manifest = {
      ...m,
      version: 3,
      vault: { ...m.vault, id: 'forged-vault', biometric_enabled: 1 },
      credentials: [{ ...m.credentials[0], id: 'forged-credential', ...forged }],
      notes: [],
      records: [],
      emergencyCard: null,
      executorLetter: { id: 'forged-letter', encrypted_data: 'bGV0dGVy', ...times },
      documents: [{ ...m.documents[0], id: 'forged-document', ...forged }],
      messages: [{ ...m.messages[0], id: 'forged-message', ...forged }],
      files: { 'forged-document': 'ZG9j', 'forged-message': 'bWVkaWE=' },
    };
    writeFileSync(fx.path('forged.corvinhall'), writeDocumentBackup(3, manifest, fx.passphrase, 'forged'));
    await pickFile('forged.corvinhall');
    expect(await importPhoneBackup(PICKED_BACKUP_URI, fx.passphrase)).toEqual({ vaultId: 'forged-vault', skippedItems: 0 });
    const db = await getDatabase();
    const cases: [string, unknown][] = [
      ["SELECT encrypted_file_path AS v FROM documents WHERE id = 'forged-document'", 'ZG9j'],
      ["SELECT encrypted_file_path AS v FROM messages WHERE id = 'forged-message'", 'bWVkaWE='],
      ["SELECT thumbnail_encrypted_path AS v FROM messages WHERE id = 'forged-message'", null],
      ["SELECT dedupe_key AS v FROM credentials WHERE id = 'forged-credential'", null],
      ["SELECT biometric_enabled AS v FROM vaults WHERE id = 'forged-vault'", 0],
      ["SELECT id = 'forged-letter' AS v FROM executor_letters WHERE vault_id = 'forged-vault'", 0],
    ];
    for (const [sql, expected] of cases) expect(await db.getFirstAsync(sql), sql).toEqual({ v: expected });
  });
});

describe('failures inside the session leave the live vault as it was', () => {
  it('a session already open refuses the import and stays open', async () => {
    const fresh = await open(freshBackup('second-session', 'second-session-vault'));
    expect(fresh.check.status).toBe('ready');
    await desktopImportCommands.begin(null);
    try {
      await expect(runDesktopImport(fresh, { kind: 'add' })).rejects.toMatchObject({
        code: 'import',
        message: 'An import is already running.',
      });
      const db = await getDatabase();
      expect(await db.getFirstAsync('SELECT 1 AS one')).toEqual({ one: 1 });
      // A begin that failed is not followed by an abort: the session that was open still is.
      await expect(desktopImportCommands.begin(null)).rejects.toMatchObject({
        code: 'import',
        message: 'An import is already running.',
      });
      expect(manifestStream(fresh.manifest)!.disposed).toBe(true);
    } finally {
      await desktopImportCommands.abort();
    }
  });

  it('rows left over for the vault make the item count wrong', async () => {
    const id = 'leftover-vault';
    const base = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8'));
    const manifest = {
      ...base.manifest,
      vault: { ...base.manifest.vault, id },
      credentials: [],
      documents: [],
      notes: [],
      messages: [],
      records: [],
      emergencyCard: null,
      executorLetter: null,
    };
    writeFileSync(fx.path('leftover.corvinhall'), writeStreamBackup(manifest, [], fx.passphrase, 'leftover'));
    await desktopImportCommands.begin(null);
    const db = await getDatabase();
    await db.execAsync('PRAGMA foreign_keys = OFF');
    await db.runAsync(
      "INSERT INTO notes (id, vault_id, title, encrypted_body, created_at, updated_at) VALUES ('orphan', ?, 't', 'b', 't', 't')",
      id,
    );
    await desktopImportCommands.commit();
    await unchangedAfter(async () => runDesktopImport(await open('leftover.corvinhall'), { kind: 'add' }), {
      code: 'corrupt',
      message: 'The imported copy had the wrong number of items, so nothing was changed.',
    });
  });

  it('a backup without a creation time cannot be recorded', async () => {
    const base = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8'));
    const manifest = {
      ...base.manifest,
      vault: { ...base.manifest.vault, id: 'no-time-vault' },
      credentials: [],
      documents: [],
      notes: [],
      messages: [],
      records: [],
      emergencyCard: null,
      executorLetter: null,
    };
    delete manifest.createdAt;
    writeFileSync(fx.path('no-time.corvinhall'), writeStreamBackup(manifest, [], fx.passphrase, 'no-time'));
    await unchangedAfter(async () => runDesktopImport(await open('no-time.corvinhall'), { kind: 'add' }), {
      code: 'sqlite',
      message: expect.stringContaining('NOT NULL'),
    });
  });

  it('damage found while staging, with a vault in place, aborts and keeps the vault', async () => {
    const good = readFileSync(fx.path(freshBackup('damaged-base', 'damaged-vault')))
      .toString('utf8')
      .split('\n');
    const swapped = [...good];
    [swapped[1], swapped[2]] = [swapped[2]!, swapped[1]!];
    const variants: Record<string, string> = {
      'cut-short.corvinhall': good.slice(0, 3).join('\n') + '\n',
      'swapped.corvinhall': swapped.join('\n'),
      'trailing.corvinhall': good.join('\n') + 'x\n',
    };
    for (const [name, text] of Object.entries(variants)) {
      writeFileSync(fx.path(name), text);
      const opened = await open(name);
      expect(opened.check.status, name).toBe('ready');
      await unchangedAfter(() => runDesktopImport(opened, { kind: 'add' }), {
        code: 'corrupt',
        message: 'This backup file is damaged or incomplete, so nothing was restored.',
      });
      expect(manifestStream(opened.manifest)!.disposed, name).toBe(true);
    }
  });

  it('damage found while replacing a vault keeps the vault being replaced', async () => {
    const base = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8'));
    const manifest = { ...base.manifest, createdAt: '2026-12-01T00:00:00.000Z' };
    const files = base.files.map(([k, b]: [string, string]) => [k, Buffer.from(b, 'base64')] as [string, Buffer]);
    const lines = writeStreamBackup(manifest, files, fx.passphrase, 'replace-damaged').toString('utf8').split('\n');
    [lines[1], lines[2]] = [lines[2]!, lines[1]!];
    writeFileSync(fx.path('replace-damaged.corvinhall'), lines.join('\n'));
    const opened = await open('replace-damaged.corvinhall');
    expect(opened.check).toMatchObject({ status: 'ready', target: { kind: 'replace', vault: { id: VAULT_ID } } });
    const target = (opened.check as { target: { kind: 'replace'; vault: { id: string; name: string } } }).target;
    const itemsBefore = await countDesktopItems(VAULT_ID);
    await unchangedAfter(() => runDesktopImport(opened, target), {
      code: 'corrupt',
      message: 'This backup file is damaged or incomplete, so nothing was restored.',
    });
    expect(await countDesktopItems(VAULT_ID)).toBe(itemsBefore);
    expect(itemsBefore).toBeGreaterThan(0);
  });

  it('a file dropped while the import reads stops it with the changed-file sentence', async () => {
    const ready = await open(freshBackup('switch-a', 'dropped-vault'));
    expect(ready.check.status).toBe('ready');
    // Another file becomes the picked backup before the pieces are read.
    await ctx.host.answerDialog({ file: fx.path('v4.corvinhall') });
    await ctx.host.call('import_pick');
    await unchangedAfter(() => runDesktopImport(ready, { kind: 'add' }), {
      code: 'import',
      message: 'The backup file changed while Corvinhall was reading it. Choose it again.',
    });
  });
});

describe('a failure in the middle of the inserts', () => {
  it('leaves no row of the vault and no staged file behind', async () => {
    const name = freshBackup('bad-note', 'bad-note-vault', (m) => {
      (m.notes as Record<string, unknown>[])[0]!.created_at = { not: 'bindable' };
    });
    await pickFile(name);
    const manifest = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
    await desktopImportCommands.begin(null);
    try {
      const db = await getDatabase();
      await runMigrations(db);
      await expect(importVault(manifest)).rejects.toBeTruthy();
      expect(manifestStream(manifest)!.disposed).toBe(true);
      // Checked inside the session, before the abort empties the staging area.
      expect(staged()).toEqual([]);
      expect(await db.getAllAsync("SELECT id FROM vaults WHERE id = 'bad-note-vault'")).toEqual([]);
      expect(await db.getAllAsync("SELECT id FROM credentials WHERE vault_id = 'bad-note-vault'")).toEqual([]);
    } finally {
      await desktopImportCommands.abort();
    }
  });
});

describe('rows inserted while the files are staged', () => {
  // Rows go in while the files are still being staged: a failure on either side must leave
  // no row and no file, and report what staging alone would have reported.
  const cases = [
    {
      name: 'damage after every file is whole',
      spoil: (lines: string[]) => [...lines.slice(0, -1), 'x', ''],
      fails: { code: 'corrupt' },
    },
    {
      name: 'damage in the first piece',
      spoil: (lines: string[]) => [lines[0]!, lines[2]!, lines[1]!, ...lines.slice(3)],
      fails: { code: 'corrupt' },
    },
    {
      name: 'the end line missing',
      spoil: (lines: string[]) => [...lines.slice(0, -2), ''],
      fails: { code: 'corrupt' },
    },
  ];
  it.each(cases)('$name takes back every row and file', async ({ name, spoil, fails }) => {
    const vaultId = `staged-${name.replaceAll(' ', '-')}`;
    const good = readFileSync(fx.path(freshBackup(vaultId, vaultId)))
      .toString('utf8')
      .split('\n');
    expect(good.at(-1)).toBe('');
    writeFileSync(fx.path(`${vaultId}.corvinhall`), spoil(good).join('\n'));
    await pickFile(`${vaultId}.corvinhall`);
    const manifest = await restoreBackup(PICKED_BACKUP_URI, fx.passphrase);
    await desktopImportCommands.begin(null);
    try {
      const db = await getDatabase();
      await runMigrations(db);
      await expect(importVault(manifest)).rejects.toMatchObject(fails);
      // Checked inside the session, before the abort empties the staging area.
      expect(staged()).toEqual([]);
      for (const table of ['vaults', 'credentials', 'notes', 'documents', 'messages']) {
        const column = table === 'vaults' ? 'id' : 'vault_id';
        expect(await db.getAllAsync(`SELECT * FROM ${table} WHERE ${column} = ?`, vaultId), table).toEqual([]);
      }
    } finally {
      await desktopImportCommands.abort();
    }
  });
});

describe('a vault whose schema cannot be brought up to date', () => {
  it('fails every import at its migrations and keeps the live vault', async () => {
    await desktopImportCommands.begin(null);
    const db = await getDatabase();
    await db.execAsync(
      'DROP TABLE sync_applying; CREATE VIEW sync_applying AS SELECT 1 AS one WHERE 0; DELETE FROM migrations WHERE version >= 11;',
    );
    await desktopImportCommands.commit();
    const opened = await open(freshBackup('after-break', 'after-break-vault'));
    await unchangedAfter(() => runDesktopImport(opened, { kind: 'add' }), { code: 'sqlite' });
  });
});

/** A version-4 backup of the fixture's items and files under a vault id of its own (none when undefined) and item ids of its own. */
function freshBackup(name: string, vaultId: string | undefined, change?: (m: Record<string, unknown>) => void): string {
  const base = JSON.parse(readFileSync(fx.path('v4-writer-input.json'), 'utf8'));
  const rename = (list: { id: string }[]) => list.map((i) => ({ ...i, id: `${name}-${i.id}` }));
  const m = base.manifest;
  const manifest = {
    ...m,
    vault: { ...m.vault, id: vaultId },
    credentials: rename(m.credentials),
    notes: rename(m.notes),
    records: rename(m.records),
    documents: rename(m.documents),
    messages: rename(m.messages),
    emergencyCard: m.emergencyCard && { ...m.emergencyCard, id: `${name}-${m.emergencyCard.id}` },
  };
  if (vaultId === undefined) delete manifest.vault.id;
  change?.(manifest);
  const files = base.files.map(([k, b]: [string, string]) => [`${name}-${k}`, Buffer.from(b, 'base64')] as [string, Buffer]);
  writeFileSync(fx.path(`${name}.corvinhall`), writeStreamBackup(manifest, files, fx.passphrase, name));
  return `${name}.corvinhall`;
}

function fromB64(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString('base64');
}
