import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setDEK, wipeDEK } from '../../src/crypto/dekHolder';
import { getDatabase } from '../../src/db/database';
import { DocumentRepository } from '../../src/db/repositories';
import { EnvelopeError } from '../../src/sync/envelope';
import {
  adoptNewPassword,
  linkDesktopFolder,
  openDesktopVaultFromFolder,
  OpenFromFolderError,
  runDesktopSync,
  unlinkDesktopFolder,
} from '../../src/sync/folderSync';
import { shellSyncDeps } from '../../src/sync/shellServices';
import { getSyncVault, listSyncItems } from '../../src/sync/state';
import { useTestHost } from '../harness/testHost';
import { fixtureDek, liveVault, phoneFolder, seedUnlockedVault, VAULT_ID, type Scenario } from './phone';

const ctx = useTestHost();

beforeEach(async () => {
  await seedUnlockedVault();
});

async function link(dir: string) {
  await ctx.host.answerDialog({ folder: dir });
  return linkDesktopFolder(VAULT_ID);
}

async function desktopItems() {
  return new Map((await listSyncItems(VAULT_ID)).map((i) => [i.key, i]));
}

function expectItemsLike(items: Awaited<ReturnType<typeof desktopItems>>, scenario: Scenario, skip: string[] = []) {
  for (const [key, want] of Object.entries(scenario.items)) {
    if (skip.includes(key)) continue;
    const got = items.get(key);
    expect(got, key).toBeDefined();
    expect({ rev: got!.rev, deleted: got!.deleted }, key).toEqual({ rev: want.rev, deleted: want.deleted });
    if (want.label !== null && !want.deleted) expect(got!.row?.label ?? got!.row?.title, key).toBe(want.label);
  }
}

describe('linking and syncing a folder the phone wrote', () => {
  it('links, pulls every change with its file, then a second run writes nothing', async () => {
    const { dir, scenario } = phoneFolder();
    const result = await link(dir);
    expect(result.status).toBe('linked');
    const outcome = (result as { outcome: { ok: boolean; changed: number; waiting: number } }).outcome;
    // Changed: the edited and the new credential, the deleted note, the new document, the letter, the conflict copy,
    // and the two documents and the message whose files the desktop cannot describe.
    expect(outcome).toEqual({ ok: true, changed: 9, waiting: 0 });
    const items = await desktopItems();
    expectItemsLike(items, scenario);
    expect(items.get('notes/00000000-0000-4000-8000-000000000020')?.deleted).toBe(true);
    // The damaged credential only the desktop has stays.
    expect(items.has('credentials/00000000-0000-4000-8000-000000000003')).toBe(true);
    const copy = items.get('credentials/00000000-0000-4000-8000-000000000099');
    expect(copy?.conflictOf).toBe('credentials/00000000-0000-4000-8000-000000000002');
    const doc = await (
      await getDatabase()
    ).getFirstAsync<{ encrypted_file_path: string }>(
      'SELECT encrypted_file_path FROM documents WHERE id = ?',
      scenario.taxKey.split('/')[1],
    );
    expect(doc?.encrypted_file_path).toBe(scenario.taxFile);
    const state = await getSyncVault(VAULT_ID);
    expect(state).toMatchObject({ enabled: true, syncId: scenario.syncId, folderName: 'Phone', waiting: 0 });
    expect(state?.lastSyncAt).toMatch(/Z$/);

    const before = liveVault(ctx.host);
    expect(await runDesktopSync(VAULT_ID)).toEqual({ ok: true, changed: 0, waiting: 0 });
    expect(liveVault(ctx.host)!.equals(before!)).toBe(true);
  });

  it('counts a journal still in the cloud as waiting and syncs the rest', async () => {
    const { dir, scenario } = phoneFolder('placeholder');
    const result = await link(dir);
    expect(result).toMatchObject({ status: 'linked', outcome: { ok: true, waiting: 1 } });
    expectItemsLike(await desktopItems(), scenario);
    expect((await getSyncVault(VAULT_ID))?.waiting).toBe(1);
  });

  it('a file whose bytes changed waits and leaves nothing staged', async () => {
    const { dir, scenario } = phoneFolder('badblob');
    const result = await link(dir);
    expect(result).toMatchObject({ status: 'linked', outcome: { ok: true, waiting: 1 } });
    const items = await desktopItems();
    expect(items.has(scenario.taxKey)).toBe(false);
    expectItemsLike(items, scenario, [scenario.taxKey]);
  });

  it.each([
    ['tampered', 'tampered'],
    ['newer', 'needs_update'],
  ])('a folder %s links but its run changes nothing: %s', async (flag, problem) => {
    const { dir } = phoneFolder(flag);
    const result = await link(dir);
    if (flag === 'tampered') {
      // No envelope verifies, so the link is never made.
      expect(result).toEqual({ status: 'not_here' });
      expect((await getSyncVault(VAULT_ID))?.enabled).toBe(false);
      return;
    }
    expect(result).toMatchObject({ status: 'linked', outcome: { ok: false, problem } });
    expect((await desktopItems()).get('notes/00000000-0000-4000-8000-000000000020')?.deleted).toBe(false);
  });

  it('a run over a tree whose envelope was tampered after linking answers tampered', async () => {
    const good = phoneFolder();
    await link(good.dir);
    const bad = phoneFolder('tampered');
    await ctx.host.answerDialog({ folder: bad.dir });
    const db = await getDatabase();
    // Point the link at the tampered copy as if the cloud app had replaced the files.
    await (await import('../../src/db/database')).desktopImportCommands.begin(VAULT_ID);
    await db.runAsync(
      'UPDATE sync_vaults SET folder_token = ? WHERE vault_id = ?',
      (await shellSyncDeps.pick())!.token,
      VAULT_ID,
    );
    await (await import('../../src/db/database')).desktopImportCommands.commit();
    const before = liveVault(ctx.host);
    expect(await runDesktopSync(VAULT_ID)).toEqual({ ok: false, problem: 'tampered', changed: 0, waiting: 0 });
    expect(liveVault(ctx.host)!.equals(before!)).toBe(true);
  });

  it('a folder without this vault is not_here; cancelling does nothing', async () => {
    const { dir } = phoneFolder('empty');
    expect(await link(dir)).toEqual({ status: 'not_here' });
    await ctx.host.answerDialog({ folder: null });
    expect(await linkDesktopFolder(VAULT_ID)).toEqual({ status: 'cancelled' });
  });

  it.each([
    ['locked', 'locked', async () => wipeDEK()],
    ['not linked', 'not_set_up', async () => undefined],
  ])('%s answers %s', async (_name, problem, before) => {
    await before();
    expect(await runDesktopSync(VAULT_ID)).toMatchObject({ ok: false, problem });
  });

  it('a folder that is gone answers folder_missing; the vault is as it was', async () => {
    const { dir } = phoneFolder();
    await link(dir);
    const { rmSync } = await import('node:fs');
    rmSync(dir, { recursive: true });
    const before = liveVault(ctx.host);
    expect(await runDesktopSync(VAULT_ID)).toMatchObject({ ok: false, problem: 'folder_missing' });
    expect(liveVault(ctx.host)!.equals(before!)).toBe(true);
  });

  it('a tree that vanished after a recorded run is folder_changed', async () => {
    const { dir, scenario } = phoneFolder();
    await link(dir);
    const { rmSync } = await import('node:fs');
    rmSync(`${dir}/Corvinhall Sync/${scenario.syncId}`, { recursive: true });
    expect(await runDesktopSync(VAULT_ID)).toMatchObject({ ok: false, problem: 'folder_changed' });
  });

  it('two calls during one run share one outcome', async () => {
    const { dir } = phoneFolder();
    await link(dir);
    const a = runDesktopSync(VAULT_ID);
    const b = runDesktopSync(VAULT_ID);
    expect(b).toBe(a);
    await a;
  });

  it('unlinking turns sync off and forgets the folder', async () => {
    const { dir } = phoneFolder();
    await link(dir);
    const token = (await getSyncVault(VAULT_ID))!.folderToken!;
    await unlinkDesktopFolder(VAULT_ID);
    expect(await getSyncVault(VAULT_ID)).toMatchObject({ enabled: false, folderToken: null, syncId: null });
    expect(await ctx.host.call('sync_folder_check', { token })).toEqual({ status: 'no_access' });
  });
});

describe('a password changed on the phone', () => {
  it('asks for it, refuses a wrong one without change, adopts the right one', async () => {
    const { dir, scenario } = phoneFolder('password');
    const result = await link(dir);
    expect(result).toMatchObject({ status: 'linked', outcome: { ok: false, problem: 'password_changed' } });
    const envelope = (result as { outcome: { passwordChanged: Parameters<typeof adoptNewPassword>[1] } }).outcome.passwordChanged;
    expect(envelope.counter).toBe(1);

    const before = liveVault(ctx.host);
    await expect(adoptNewPassword(VAULT_ID, envelope, scenario.password)).rejects.toMatchObject({
      name: 'EnvelopeError',
      code: 'wrong_password',
    });
    expect(liveVault(ctx.host)!.equals(before!)).toBe(true);

    await adoptNewPassword(VAULT_ID, envelope, scenario.newPassword!);
    const vault = await (
      await getDatabase()
    ).getFirstAsync<{ salt: string; wrapped_dek: string }>('SELECT salt, wrapped_dek FROM vaults WHERE id = ?', VAULT_ID);
    expect(vault).toEqual({ salt: envelope.kdf.salt, wrapped_dek: envelope.wrappedDek });
    expect((await getSyncVault(VAULT_ID))?.envelopeCounter).toBe(1);
    expect(await runDesktopSync(VAULT_ID)).toMatchObject({ ok: true, waiting: 0 });
    await expect(adoptNewPassword(VAULT_ID, envelope, scenario.newPassword!)).rejects.toBeInstanceOf(EnvelopeError);
  }, 60000);
});

describe('a lock at any point of a run', () => {
  it('leaves the vault byte for byte as before, and the next run completes', async () => {
    const { dir, scenario } = phoneFolder();
    // Link without syncing: the first run is the one under test.
    await ctx.host.answerDialog({ folder: dir });
    const ref = (await shellSyncDeps.pick())!;
    const { desktopImportCommands } = await import('../../src/db/database');
    const { turnOnSync, setSyncFolder } = await import('../../src/sync/state');
    await desktopImportCommands.begin(VAULT_ID);
    await turnOnSync(VAULT_ID, scenario.syncId);
    await setSyncFolder(VAULT_ID, ref);
    await desktopImportCommands.commit();

    const bridge = window.__CORVINHALL__!;
    const invoke = bridge.invoke.bind(bridge);
    let calls = 0;
    const counting = vi.spyOn(bridge, 'invoke').mockImplementation((command, args, options) => {
      calls++;
      return invoke(command, args, options);
    });
    expect(await runDesktopSync(VAULT_ID)).toMatchObject({ ok: true });
    const total = calls;
    counting.mockRestore();
    await seedUnlockedVault();
    await desktopImportCommands.begin(VAULT_ID);
    await turnOnSync(VAULT_ID, scenario.syncId);
    await setSyncFolder(VAULT_ID, ref);
    await desktopImportCommands.commit();
    const before = liveVault(ctx.host)!;

    // Every third host call is a lock point; each ends in locked (or after the commit in success).
    for (let n = 1; n <= total; n += 3) {
      let seen = 0;
      const spy = vi.spyOn(bridge, 'invoke').mockImplementation((command, args, options) => {
        if (++seen === n) wipeDEK();
        return invoke(command, args, options);
      });
      const outcome = await runDesktopSync(VAULT_ID);
      spy.mockRestore();
      setDEK(fixtureDek());
      if (outcome.ok) continue;
      expect(outcome.problem, `lock at call ${n}`).toBe('locked');
      expect(liveVault(ctx.host)!.equals(before), `lock at call ${n}`).toBe(true);
    }
    expect(await runDesktopSync(VAULT_ID)).toMatchObject({ ok: true, waiting: 0 });
  }, 300000);
});

describe('a lock that also reaches the host', () => {
  type Moment = 'before the call' | 'while it is in flight' | 'once the host has answered';
  const moments: Moment[] = ['before the call', 'while it is in flight', 'once the host has answered'];

  // The page's lock as it runs: the key goes, then the host aborts the import and empties the staging area.
  async function lock() {
    wipeDEK();
    await ctx.host.call('lock_fresh_page', { cause: null });
  }

  it.each(moments)(
    '%s, at each call from the import on, ends the run locked and stages nothing',
    async (moment) => {
      const { dir, scenario } = phoneFolder();
      await ctx.host.answerDialog({ folder: dir });
      const ref = (await shellSyncDeps.pick())!;
      const { desktopImportCommands } = await import('../../src/db/database');
      const { turnOnSync, setSyncFolder } = await import('../../src/sync/state');
      const linkOnly = async () => {
        await seedUnlockedVault();
        await desktopImportCommands.begin(VAULT_ID);
        await turnOnSync(VAULT_ID, scenario.syncId);
        await setSyncFolder(VAULT_ID, ref);
        await desktopImportCommands.commit();
      };
      await linkOnly();

      const bridge = window.__CORVINHALL__!;
      const invoke = bridge.invoke.bind(bridge);
      const commands: string[] = [];
      const recording = vi.spyOn(bridge, 'invoke').mockImplementation((command, args, options) => {
        commands.push(command);
        return invoke(command, args, options);
      });
      expect(await runDesktopSync(VAULT_ID)).toMatchObject({ ok: true });
      recording.mockRestore();
      // From the import's start through the first files and the first group of rows to the first item written.
      const begin = commands.indexOf('db_import_begin');
      const points = [...commands.keys()].slice(begin, commands.indexOf('db_run', begin) + 1);
      expect(new Set(points.map((n) => commands[n]))).toEqual(
        new Set(['db_import_begin', 'db_exec', 'db_all', 'db_first', 'db_transaction', 'sync_folder_copy_out', 'db_run']),
      );

      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      try {
        for (const n of points) {
          await linkOnly();
          const before = liveVault(ctx.host)!;
          let seen = 0;
          // The key goes first, so the run may end locked before the host has the lock: it is awaited
          // after the run too, as the next run must not meet it.
          let locked: Promise<void> = Promise.resolve();
          const spy = vi.spyOn(bridge, 'invoke').mockImplementation(async (command, args, options) => {
            if (seen++ !== n) return invoke(command, args, options);
            if (moment === 'before the call') {
              await (locked = lock());
              return invoke(command, args, options);
            }
            if (moment === 'while it is in flight') {
              const answer = invoke(command, args, options);
              // Its failure is the run's to see, once the lock is through.
              answer.catch(() => undefined);
              await (locked = lock());
              return answer;
            }
            const answer = await invoke(command, args, options).then(
              (value) => () => value,
              (e: unknown) => () => {
                throw e;
              },
            );
            await (locked = lock());
            return answer();
          });
          const outcome = await runDesktopSync(VAULT_ID);
          await locked;
          spy.mockRestore();
          const at = `${commands[n]} (call ${n})`;
          expect(outcome.problem, at).toBe('locked');
          expect(warn, at).not.toHaveBeenCalled();
          expect(liveVault(ctx.host)!.equals(before), at).toBe(true);
          expect(existsSync(join(ctx.host.dataDir, 'app.corvinhall', 'import-files')), at).toBe(false);
          setDEK(fixtureDek());
        }
      } finally {
        warn.mockRestore();
      }
    },
    300000,
  );
});

describe('opening a vault from a folder', () => {
  beforeEach(async () => {
    wipeDEK();
  });

  it('a wrong password copies nothing; the right one adds the vault, linked, and the first sync fills it', async () => {
    const { dir, scenario } = phoneFolder();
    const db = await getDatabase();
    const { desktopImportCommands } = await import('../../src/db/database');
    await desktopImportCommands.begin(null);
    await db.execAsync('DELETE FROM vaults');
    await desktopImportCommands.commit();
    const before = liveVault(ctx.host)!;
    await ctx.host.answerDialog({ folder: dir });
    await expect(openDesktopVaultFromFolder('wrong password')).rejects.toMatchObject({ code: 'wrong_password' });
    expect(liveVault(ctx.host)!.equals(before)).toBe(true);
    const { readdirSync, existsSync } = await import('node:fs');
    const snapshots = `${ctx.host.dataDir}/app.corvinhall/snapshots`;
    const snapshotCount = existsSync(snapshots) ? readdirSync(snapshots).length : 0;

    await ctx.host.answerDialog({ folder: dir });
    const opened = await openDesktopVaultFromFolder(scenario.password);
    expect(opened).toEqual({ status: 'opened', vaultId: VAULT_ID, name: 'Family vault' });
    expect(existsSync(snapshots) ? readdirSync(snapshots).length : 0).toBe(snapshotCount + 1);
    expect(await getSyncVault(VAULT_ID)).toMatchObject({ enabled: true, syncId: scenario.syncId, folderName: 'Phone' });

    setDEK(fixtureDek());
    expect(await runDesktopSync(VAULT_ID)).toMatchObject({ ok: true, waiting: 0 });
    expectItemsLike(await desktopItems(), scenario);
    expect((await DocumentRepository.getDocumentsByVault(VAULT_ID)).items.length).toBeGreaterThan(0);
    wipeDEK();

    await ctx.host.answerDialog({ folder: dir });
    await expect(openDesktopVaultFromFolder(scenario.password)).rejects.toEqual(new OpenFromFolderError('already_here'));
  }, 60000);

  it('an empty folder and a cancelled dialog', async () => {
    const { dir } = phoneFolder('empty');
    await ctx.host.answerDialog({ folder: dir });
    expect(await openDesktopVaultFromFolder('x')).toEqual({ status: 'empty' });
    await ctx.host.answerDialog({ folder: null });
    expect(await openDesktopVaultFromFolder('x')).toEqual({ status: 'cancelled' });
  });

  it('the old password after a change on the phone is wrong_password', async () => {
    const { dir, scenario } = phoneFolder('password');
    await ctx.host.answerDialog({ folder: dir });
    const { desktopImportCommands } = await import('../../src/db/database');
    await desktopImportCommands.begin(null);
    await (await getDatabase()).execAsync('DELETE FROM vaults');
    await desktopImportCommands.commit();
    // The tablet still holds an envelope with the old keys, which the old password opens.
    await expect(openDesktopVaultFromFolder(scenario.password)).rejects.toMatchObject({ code: 'wrong_password' });
  }, 60000);
});
