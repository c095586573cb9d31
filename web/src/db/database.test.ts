import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../testing/fakeBridge';

type DatabaseModule = typeof import('./database');
type HolderModule = typeof import('../crypto/dekHolder');

async function fresh(): Promise<{ db: DatabaseModule; holder: HolderModule }> {
  vi.resetModules();
  return { db: await import('./database'), holder: await import('../crypto/dekHolder') };
}

afterEach(() => {
  delete window.__CORVINHALL__;
});

describe('parameters', () => {
  let db: DatabaseModule;
  beforeEach(async () => {
    ({ db } = await fresh());
  });

  const sent: { name: string; params: unknown[]; expected: unknown[] }[] = [
    { name: 'one array is the list', params: [['a', 2]], expected: ['a', 2] },
    { name: 'spread arguments', params: ['a', 2], expected: ['a', 2] },
    { name: 'booleans, null and absent', params: [true, false, null, undefined], expected: [1, 0, null, null] },
    { name: 'a staged file reference', params: [{ stagedFile: 'x.enc' }], expected: [{ stagedFile: 'x.enc' }] },
    { name: 'negative zero and large integers', params: [-0, 2 ** 53 - 1, 1.5], expected: [-0, 2 ** 53 - 1, 1.5] },
    { name: 'no parameters', params: [], expected: [] },
  ];
  it.each(sent)('sends $name', async ({ params, expected }) => {
    const { calls } = installFakeBridge(() => []);
    await new db.DesktopDatabase().getAllAsync('SELECT ?', ...params);
    expect(calls).toEqual([{ command: 'db_all', args: { sql: 'SELECT ?', params: expected } }]);
  });

  const refused: { name: string; params: unknown[] }[] = [
    { name: 'two arrays', params: [['a'], ['b']] },
    { name: 'a plain object', params: [{ a: 1 }] },
    { name: 'NaN', params: [NaN] },
    { name: 'Infinity', params: [Infinity] },
    { name: 'minus Infinity inside the list', params: [[1, -Infinity]] },
    { name: 'a bigint', params: [10n] },
    { name: 'a byte array', params: [new Uint8Array(2)] },
    { name: 'a staged reference with extra keys', params: [{ stagedFile: 'x.enc', other: 1 }] },
    { name: 'a staged reference that is not text', params: [{ stagedFile: 3 }] },
  ];
  it.each(refused)('refuses $name with "bind" before any command', async ({ params }) => {
    const { calls } = installFakeBridge();
    const handle = new db.DesktopDatabase();
    for (const call of [
      () => handle.getFirstAsync('SELECT 1', ...params),
      () => handle.getAllAsync('SELECT 1', ...params),
      () => handle.runAsync('SELECT 1', ...params),
    ]) {
      await expect(call()).rejects.toMatchObject({
        name: 'DesktopDatabaseError',
        code: 'bind',
        message: 'Only strings, numbers, booleans and null can be bound on desktop',
      });
    }
    expect(calls).toEqual([]);
  });
});

describe('answers and failures', () => {
  it('normalises host failures', async () => {
    const { db } = await fresh();
    const cases: { rejection: unknown; code: string; message: string }[] = [
      { rejection: { code: 'import' }, code: 'import', message: 'import' },
      { rejection: { code: 'sqlite', message: 'no such table: x' }, code: 'sqlite', message: 'no such table: x' },
      { rejection: 'command not allowed', code: 'ipc', message: 'command not allowed' },
      { rejection: new Error('network'), code: 'ipc', message: 'network' },
      { rejection: 42, code: 'ipc', message: '42' },
      { rejection: { code: 'io', message: 7 }, code: 'io', message: '7' },
      { rejection: { message: 'lost' }, code: 'ipc', message: 'lost' },
      { rejection: { code: 5, message: 'odd' }, code: 'ipc', message: 'odd' },
      { rejection: null, code: 'ipc', message: 'null' },
    ];
    for (const c of cases) {
      installFakeBridge(() => {
        throw c.rejection;
      });
      await expect(new db.DesktopDatabase().getAllAsync('SELECT 1')).rejects.toMatchObject({
        code: c.code,
        message: c.message,
      });
    }
  });

  it('refuses answers of an unexpected shape with "ipc"', async () => {
    const { db } = await fresh();
    const handle = new db.DesktopDatabase();
    const cases: [string, unknown, () => Promise<unknown>][] = [
      ['db_first', [1], () => handle.getFirstAsync('SELECT 1')],
      ['db_all', { rows: [] }, () => handle.getAllAsync('SELECT 1')],
      ['db_all', [1, 2], () => handle.getAllAsync('SELECT 1')],
      ['db_run', { changes: 1 }, () => handle.runAsync('DELETE FROM x')],
      ['db_open', { exists: 'yes' }, () => db.desktopVaultExists()],
    ];
    for (const [command, answer, call] of cases) {
      installFakeBridge(() => answer);
      await expect(call(), command).rejects.toMatchObject({ code: 'ipc' });
    }
  });

  it('answers null when a query yields no row', async () => {
    const { db } = await fresh();
    installFakeBridge(() => null);
    expect(await new db.DesktopDatabase().getFirstAsync('SELECT 1 WHERE 0')).toBeNull();
  });
});

describe('transactions', () => {
  it('commits after the task and rolls back on its failure, reporting the task error', async () => {
    const { db } = await fresh();
    const { calls } = installFakeBridge((command, args) => {
      if (command === 'db_transaction' && (args as { action: string }).action === 'rollback')
        throw { code: 'sqlite', message: 'no transaction' };
      return null;
    });
    const handle = new db.DesktopDatabase();
    await handle.withTransactionAsync(async () => {
      await handle.execAsync('X');
    });
    await expect(
      handle.withTransactionAsync(async () => {
        throw new Error('task failed');
      }),
    ).rejects.toThrow('task failed');
    expect(calls.map((c) => `${c.command}:${(c.args as { action?: string } | undefined)?.action ?? ''}`)).toEqual([
      'db_transaction:begin',
      'db_exec:',
      'db_transaction:commit',
      'db_transaction:begin',
      'db_transaction:rollback',
    ]);
  });

  it('a failed begin never runs the task; a failed commit sends no rollback', async () => {
    const { db } = await fresh();
    let ran = false;
    const { calls } = installFakeBridge((_c, args) => {
      throw { code: 'read-only', message: `refused ${(args as { action: string }).action}` };
    });
    await expect(
      new db.DesktopDatabase().withTransactionAsync(async () => {
        ran = true;
      }),
    ).rejects.toMatchObject({ code: 'read-only' });
    expect(ran).toBe(false);
    expect(calls).toHaveLength(1);

    const second = installFakeBridge((_c, args) => {
      if ((args as { action: string }).action === 'commit') throw { code: 'sqlite', message: 'busy' };
      return null;
    });
    await expect(
      new db.DesktopDatabase().withExclusiveTransactionAsync(async (h) => expect(h).toBeInstanceOf(db.DesktopDatabase)),
    ).rejects.toMatchObject({ message: 'busy' });
    expect(second.calls.map((c) => (c.args as { action: string }).action)).toEqual(['begin', 'commit']);
  });
});

describe('accessor', () => {
  it('shares one open between concurrent callers and retries after a failure', async () => {
    const { db } = await fresh();
    let fail = true;
    const { calls } = installFakeBridge((command) => {
      if (command === 'db_open') {
        if (fail) throw { code: 'key-missing', message: 'Your desktop copy only opens on the computer that made it.' };
        return { exists: true };
      }
      return null;
    });
    const failures = await Promise.allSettled([db.getDatabase(), db.getDatabase()]);
    expect(calls.filter((c) => c.command === 'db_open')).toHaveLength(1);
    for (const f of failures) {
      expect(f.status).toBe('rejected');
      const reason = (f as PromiseRejectedResult).reason;
      expect(reason.name).toBe('DatabaseError');
      expect(reason.message).toBe(
        'Failed to open the desktop database: Your desktop copy only opens on the computer that made it.',
      );
      expect(reason.code).toBeUndefined();
    }
    fail = false;
    const [a, b] = await Promise.all([db.getDatabase(), db.getDatabase()]);
    expect(a).toBe(b);
    expect(await db.getDatabase()).toBe(a);
    expect(calls.filter((c) => c.command === 'db_open')).toHaveLength(2);
  });

  it('registers the cache wipe once, before the first open, and ignores its failure', async () => {
    const { db, holder } = await fresh();
    const { calls } = installFakeBridge((command) => {
      if (command === 'db_open') throw { code: 'io', message: 'disk' };
      if (command === 'cache_wipe') throw { code: 'io', message: 'cannot empty' };
      return null;
    });
    holder.wipeDEK();
    expect(calls).toEqual([]);
    await expect(db.openDesktopDatabase()).rejects.toMatchObject({ code: 'io' });
    await expect(db.openDesktopDatabase()).rejects.toMatchObject({ code: 'io' });
    holder.setDEK(new Uint8Array(32).fill(1));
    holder.wipeDEK();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c.command === 'cache_wipe')).toHaveLength(1);
  });

  it('closing forgets the cached handle, so the next caller opens again; with no handle it sends nothing', async () => {
    const { db } = await fresh();
    const { calls } = installFakeBridge((command) => (command === 'db_open' ? { exists: false } : null));
    await db.closeDatabase();
    expect(calls).toEqual([]);
    const first = await db.getDatabase();
    await db.closeDatabase();
    const second = await db.getDatabase();
    expect(second).not.toBe(first);
    expect(calls.map((c) => c.command)).toEqual(['db_open', 'db_close', 'db_open']);
    expect(await db.openDesktopDatabase()).toEqual({ db: expect.any(db.DesktopDatabase), exists: false });
  });

  const checks: { name: string; exists: boolean; commands: string[]; wipes: number }[] = [
    { name: 'a vault database keeps its open for the first reader', exists: true, commands: ['db_open', 'db_all'], wipes: 1 },
    {
      name: 'no vault database: the first reader opens again',
      exists: false,
      commands: ['db_open', 'db_open', 'db_all'],
      wipes: 0,
    },
  ];
  it.each(checks)('existence check: $name', async ({ exists, commands, wipes }) => {
    const { db, holder } = await fresh();
    const { calls } = installFakeBridge((command) => (command === 'db_open' ? { exists } : []));
    expect(await db.desktopVaultExists()).toBe(exists);
    holder.wipeDEK();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c.command === 'cache_wipe')).toHaveLength(wipes);
    await (await db.getDatabase()).getAllAsync('SELECT 1');
    expect(calls.filter((c) => c.command !== 'cache_wipe').map((c) => c.command)).toEqual(commands);
  });

  it('import session calls send their commands', async () => {
    const { db } = await fresh();
    const { calls } = installFakeBridge();
    await db.desktopImportCommands.begin();
    await db.desktopImportCommands.begin('vault-1');
    await db.desktopImportCommands.commit();
    await db.desktopImportCommands.abort();
    expect(calls).toEqual([
      { command: 'db_import_begin', args: { snapshotFor: null } },
      { command: 'db_import_begin', args: { snapshotFor: 'vault-1' } },
      { command: 'db_import_commit', args: undefined },
      { command: 'db_import_abort', args: undefined },
    ]);
  });
});

describe('reads started ahead', () => {
  type Steps = (
    db: DatabaseModule,
    handle: InstanceType<DatabaseModule['DesktopDatabase']>,
    holder: HolderModule,
  ) => Promise<unknown>;
  // Each case reads 'SELECT a' ahead with 1, runs its steps, then reads 'SELECT a' with 1: `sent` is every db_all
  // the host got, `answer` what the last read gave (the host answers each db_all with its own number).
  const cases: { name: string; steps: Steps; sent: number; answer: unknown }[] = [
    { name: 'the identical read takes the answer read ahead', steps: async () => undefined, sent: 1, answer: [{ n: 1 }] },
    {
      name: 'a read with other parameters goes to the host and leaves it',
      steps: (_db, h) => h.getAllAsync('SELECT a', 2),
      sent: 2,
      answer: [{ n: 1 }],
    },
    { name: 'a write drops it', steps: (_db, h) => h.runAsync('UPDATE t SET a = 1'), sent: 2, answer: [{ n: 2 }] },
    { name: 'a batch drops it', steps: (_db, h) => h.execAsync('DELETE FROM t'), sent: 2, answer: [{ n: 2 }] },
    {
      name: 'a transaction drops it',
      steps: (_db, h) => h.withTransactionAsync(async () => undefined),
      sent: 2,
      answer: [{ n: 2 }],
    },
    { name: 'an import drops it', steps: (db) => db.desktopImportCommands.commit(), sent: 2, answer: [{ n: 2 }] },
    { name: 'a close drops it', steps: (_db, h) => h.closeAsync(), sent: 2, answer: [{ n: 2 }] },
    {
      name: 'a lock drops it',
      steps: async (db, _h, holder) => {
        await db.desktopVaultExists();
        holder.setDEK(new Uint8Array(32));
        holder.wipeDEK();
      },
      sent: 2,
      answer: [{ n: 2 }],
    },
    { name: 'dropping it on purpose', steps: async (db) => db.dropReadsAhead(), sent: 2, answer: [{ n: 2 }] },
  ];
  it.each(cases)('$name', async ({ steps, sent, answer }) => {
    const { db, holder } = await fresh();
    let n = 0;
    const { calls } = installFakeBridge((command) =>
      command === 'db_all'
        ? [{ n: ++n }]
        : command === 'db_run'
          ? { lastInsertRowId: 0, changes: 0 }
          : command === 'db_open'
            ? { exists: true }
            : null,
    );
    const handle = new db.DesktopDatabase();
    handle.readAllAhead('SELECT a', 1);
    await steps(db, handle, holder);
    expect(await handle.getAllAsync('SELECT a', 1)).toEqual(answer);
    expect(calls.filter((c) => c.command === 'db_all')).toHaveLength(sent);
  });

  it('is taken once, and its failure goes to its reader', async () => {
    const { db } = await fresh();
    let n = 0;
    installFakeBridge(() => {
      n++;
      if (n === 1) throw { code: 'sqlite', message: 'disk I/O error' };
      return [{ n }];
    });
    const handle = new db.DesktopDatabase();
    handle.readAllAhead('SELECT a');
    await expect(handle.getAllAsync('SELECT a')).rejects.toMatchObject({ code: 'sqlite', message: 'disk I/O error' });
    expect(await handle.getAllAsync('SELECT a')).toEqual([{ n: 2 }]);
  });
});
