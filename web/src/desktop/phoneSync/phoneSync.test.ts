import { afterEach, describe, expect, it, vi } from 'vitest';
import { asDesktopOutcome, computerName, STAGE_WRITE_BYTES, stagedFileSink, type StagingOps } from './phoneSync';

const ID = 'a'.repeat(64);

function staging(hash: string | null = ID) {
  const log: string[] = [];
  const ops: StagingOps = {
    async write(name, bytes, append) {
      log.push(`write ${append ? 'append' : 'create'} ${bytes.length}`);
      expect(name).toMatch(/^[0-9a-f-]{36}\.enc$/);
    },
    async hash() {
      log.push('hash');
      return hash;
    },
    async remove() {
      log.push('remove');
    },
  };
  return { ops, log };
}

describe('stagedFileSink', () => {
  it('gathers chunks into writes of 1 MiB, appends, and answers its reference when the hash matches', async () => {
    const { ops, log } = staging();
    const sink = stagedFileSink({ id: ID, size: 5 }, ops);
    const chunk = new Uint8Array(49152);
    for (let i = 0; i < 22; i++) await sink.write(chunk);
    await sink.write(Uint8Array.of(3, 4, 5));
    const ref = await sink.finish();
    expect(ref).toEqual({ stagedFile: expect.stringMatching(/\.enc$/) });
    expect(log).toEqual([`write create ${22 * 49152}`, 'write append 3', 'hash']);
  });

  it('an empty file is still written, then hashed', async () => {
    const { ops, log } = staging();
    expect(await stagedFileSink({ id: ID, size: 0 }, ops).finish()).not.toBeNull();
    expect(log).toEqual(['write create 0', 'hash']);
  });

  const mismatches: [string, string | null][] = [
    ['another hash', 'b'.repeat(64)],
    ['a file the host cannot open', null],
  ];
  it.each(mismatches)('%s deletes the staged file and answers null', async (_n, hash) => {
    const { ops, log } = staging(hash);
    const sink = stagedFileSink({ id: ID, size: 1 }, ops);
    await sink.write(Uint8Array.of(1));
    expect(await sink.finish()).toBeNull();
    expect(log.at(-1)).toBe('remove');
  });

  it('discard deletes only a file that was written', async () => {
    const a = staging();
    await stagedFileSink({ id: ID, size: 1 }, a.ops).discard();
    const held = stagedFileSink({ id: ID, size: 1 }, a.ops);
    await held.write(Uint8Array.of(1));
    await held.discard();
    expect(a.log).toEqual([]);
    const b = staging();
    const sink = stagedFileSink({ id: ID, size: 1 }, b.ops);
    await sink.write(new Uint8Array(STAGE_WRITE_BYTES));
    await sink.write(Uint8Array.of(1));
    await sink.discard();
    expect(b.log).toEqual([`write create ${STAGE_WRITE_BYTES}`, 'remove']);
  });
});

describe('stagedFileSink with a slow host', () => {
  function gated() {
    const log: string[] = [];
    let open: (() => void)[] = [];
    const ops: StagingOps = {
      write: (_name, bytes, append) =>
        new Promise<void>((resolve) => {
          log.push(`start ${append ? 'append' : 'create'} ${bytes.length}`);
          open.push(() => {
            log.push(`done ${bytes.length}`);
            resolve();
          });
        }),
      hash: async () => ID,
      remove: async () => undefined,
    };
    const release = () => {
      const waiting = open;
      open = [];
      waiting.forEach((r) => r());
    };
    return { ops, log, release };
  }

  it('takes the next chunks while one write runs, and holds back a second write until it ends', async () => {
    const { ops, log, release } = gated();
    const sink = stagedFileSink({ id: ID, size: 1 }, ops);
    await sink.write(new Uint8Array(STAGE_WRITE_BYTES));
    await sink.write(new Uint8Array(STAGE_WRITE_BYTES - 1));
    expect(log).toEqual([`start create ${STAGE_WRITE_BYTES}`]);
    let second = false;
    const next = sink.write(Uint8Array.of(1)).then(() => (second = true));
    await Promise.resolve();
    expect(second).toBe(false);
    release();
    await next;
    expect(log).toEqual([`start create ${STAGE_WRITE_BYTES}`, `done ${STAGE_WRITE_BYTES}`, `start append ${STAGE_WRITE_BYTES}`]);
    const done = sink.finish();
    await Promise.resolve();
    release();
    expect(await done).toEqual({ stagedFile: expect.stringMatching(/\.enc$/) });
  });

  const failures: [string, (sink: ReturnType<typeof stagedFileSink>) => Promise<unknown>][] = [
    ['the next write', (sink) => sink.write(new Uint8Array(STAGE_WRITE_BYTES))],
    ['finish', (sink) => sink.finish()],
  ];
  it.each(failures)('a failed write fails %s', async (_n, after) => {
    const ops: StagingOps = {
      write: async () => {
        throw new Error('disk full');
      },
      hash: async () => ID,
      remove: async () => undefined,
    };
    const sink = stagedFileSink({ id: ID, size: 1 }, ops);
    await sink.write(new Uint8Array(STAGE_WRITE_BYTES));
    await expect(after(sink)).rejects.toThrow('disk full');
  });
});

describe('computerName', () => {
  afterEach(() => vi.unstubAllGlobals());
  const cases: [string, Record<string, unknown>, string][] = [
    ['a Windows web view', { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0)' }, 'Windows PC'],
    ['user-agent data on Windows', { platform: '', userAgentData: { platform: 'Windows' }, userAgent: '' }, 'Windows PC'],
    ['a Mac', { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' }, 'Mac'],
    ['Linux', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, 'Linux computer'],
    ['no platform text', { platform: '', userAgent: '' }, 'Linux computer'],
  ];
  it.each(cases)('%s', (_n, nav, name) => {
    vi.stubGlobal('navigator', nav);
    expect(computerName()).toBe(name);
  });
});

describe('asDesktopOutcome', () => {
  it('a changed master password is not ok and still counts what was applied', () => {
    const env = { counter: 4 };
    expect(asDesktopOutcome({ peerName: 'P', applied: 3, conflictCopies: 0, waiting: 1, passwordChanged: env })).toEqual({
      ok: false,
      problem: 'password_changed',
      changed: 3,
      waiting: 1,
      passwordChanged: env,
    });
    expect(asDesktopOutcome({ peerName: 'P', applied: 2, conflictCopies: 0, waiting: 0 })).toEqual({
      ok: true,
      changed: 2,
      waiting: 0,
    });
  });
});
