import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type RecordedCall } from '../testing/fakeBridge';
import { VaultFilePathError } from '../crypto/errors';
import {
  deleteAsync,
  deleteDirectoryAsync,
  getInfoAsync,
  openByteReader,
  openByteWriter,
  openPickedReader,
  openStagedWriter,
  PICKED_BACKUP_URI,
  prepareForReading,
  readAsStringAsync,
  rowValueAfterStaging,
  writeAsStringAsync,
} from './fileLayer';
import { resolveVaultFilePath, toStoredVaultFilePath, vaultFilesDirectory } from './vaultFiles';
import { callNormalised } from './commands';

function pickedFile(data: Uint8Array) {
  return installFakeBridge((command, args) => {
    if (command === 'import_picked') return { name: 'b.corvinhall', folder: 'x', size: data.length };
    if (command === 'import_read') {
      const { offset, length } = args as { offset: number; length: number };
      return data.slice(offset, offset + Math.min(length, 4 * 1048576));
    }
    return null;
  });
}

afterEach(() => {
  delete window.__CORVINHALL__;
});

describe('picked backup', () => {
  it.each([
    [0, 1],
    [1048576, 2],
    [1048577, 3],
    [3 * 1048576 + 5, 5],
  ])('reading %d bytes whole makes %d calls, the last answering empty', async (size, expectedCalls) => {
    const data = Uint8Array.from({ length: size }, (_, i) => i & 255);
    const { calls } = pickedFile(data);
    const text = await readAsStringAsync(PICKED_BACKUP_URI, { encoding: 'base64' });
    expect(text).toBe(Buffer.from(data).toString('base64'));
    const reads = calls.filter((c) => c.command === 'import_read');
    expect(reads).toHaveLength(expectedCalls);
    expect(reads.every((c) => (c.args as { length: number }).length === 1048576)).toBe(true);
  });

  it('a reader stops at its size without asking the host, and before any preparation has size 0', async () => {
    const data = new Uint8Array(10).fill(7);
    const { calls } = pickedFile(data);
    const reader = openPickedReader(10, 4);
    expect((await reader.read(100)).length).toBe(6);
    expect((await reader.read(100)).length).toBe(0);
    expect(calls).toHaveLength(1);
    const before = await openByteReader(PICKED_BACKUP_URI);
    expect(before.size).toBe(0);
    expect((await before.read(5)).length).toBe(0);
    await prepareForReading(PICKED_BACKUP_URI);
    const after = await openByteReader(PICKED_BACKUP_URI, 8);
    expect(after.size).toBe(10);
    expect(await after.read(1)).toEqual(new Uint8Array([7]));
  });

  it('reads asked for together answer consecutive pieces; a file now shorter ends early', async () => {
    const data = Uint8Array.from({ length: 2 * 1048576 + 3 }, (_, i) => (i * 7) & 255);
    pickedFile(data);
    const reader = openPickedReader(data.length);
    const pieces = await Promise.all([reader.read(1048576), reader.read(1048576), reader.read(1048576), reader.read(5)]);
    expect(pieces.map((p) => p.length)).toEqual([1048576, 1048576, 3, 0]);
    expect(Buffer.concat(pieces).equals(data)).toBe(true);
    const longer = openPickedReader(data.length + 20, 2 * 1048576);
    const rest = await Promise.all([longer.read(10), longer.read(10), longer.read(10)]);
    expect(rest.map((p) => [...p])).toEqual([[...data.subarray(2 * 1048576)], [], []]);
  });

  it('preparing with nothing picked fails', async () => {
    installFakeBridge(() => null);
    await expect(prepareForReading(PICKED_BACKUP_URI)).rejects.toThrow('Choose the backup file first.');
    expect(await getInfoAsync(PICKED_BACKUP_URI)).toEqual({ exists: false });
  });

  it('host failures pass through unchanged', async () => {
    const failure = { code: 'import', message: 'The backup file changed while Corvinhall was reading it. Choose it again.' };
    installFakeBridge(() => {
      throw failure;
    });
    await expect(readAsStringAsync(PICKED_BACKUP_URI)).rejects.toBe(failure);
  });

  it('refuses a raw answer of an unexpected shape', async () => {
    installFakeBridge(() => ({ bytes: 'abc' }));
    await expect(openPickedReader(5).read(5)).rejects.toMatchObject({ code: 'ipc' });
  });
});

describe('staging area', () => {
  let calls: RecordedCall[];
  beforeEach(() => {
    ({ calls } = installFakeBridge());
  });

  it('a staged writer appends after its first write and leaves an empty file when closed unused', async () => {
    const w = openStagedWriter('a.enc');
    await w.write(new Uint8Array([1]));
    await w.write(new Uint8Array([2]));
    await w.close();
    await w.close();
    await expect(w.write(new Uint8Array([3]))).rejects.toThrow('Writer is closed');
    const empty = openStagedWriter('b.enc');
    await empty.close();
    expect(calls.map((c) => [c.command, c.headers, Array.from(c.args as Uint8Array)])).toEqual([
      ['import_stage_write', { 'qz-name': 'a.enc', 'qz-append': '0' }, [1]],
      ['import_stage_write', { 'qz-name': 'a.enc', 'qz-append': '1' }, [2]],
      ['import_stage_write', { 'qz-name': 'b.enc', 'qz-append': '0' }, []],
    ]);
  });

  it('a staged writer counts as written from the moment its first write starts', async () => {
    const w = openStagedWriter('c.enc');
    const first = w.write(new Uint8Array([1]));
    const second = w.write(new Uint8Array([2]));
    const closing = w.close();
    await Promise.all([first, second, closing]);
    expect(calls.map((c) => c.headers?.['qz-append'])).toEqual(['0', '1']);
  });

  it('a vault-file address stages under its decoded name and is never found in page memory', async () => {
    const address = `${vaultFilesDirectory()}abc%2Ddef.enc`;
    await writeAsStringAsync(address, 'text');
    expect(calls[0]).toMatchObject({ command: 'import_stage_write', headers: { 'qz-name': 'abc-def.enc', 'qz-append': '0' } });
    expect(await getInfoAsync(address)).toEqual({ exists: false });
    await deleteAsync(address);
    expect(calls[1]).toEqual({ command: 'import_stage_delete', args: { name: 'abc-def.enc' } });
    const w = await openByteWriter(toStoredVaultFilePath('x-thumb.enc'));
    await w.close();
    expect(calls[2]).toMatchObject({ headers: { 'qz-name': 'x-thumb.enc' } });
    expect(rowValueAfterStaging(toStoredVaultFilePath('x-thumb.enc'))).toEqual({ stagedFile: 'x-thumb.enc' });
  });

  // The host refuses a name with a "/" in it; the page must not shorten it to
  // its last segment and so write or delete a different staged file.
  it.each([
    ['a plain name', 'abc.enc', 'abc.enc'],
    ['an escaped "-"', 'abc%2Ddef.enc', 'abc-def.enc'],
    ['a deeper path', 'sub/abc.enc', 'sub/abc.enc'],
    ['an escaped "/"', 'sub%2Fabc.enc', 'sub/abc.enc'],
  ])('writes, writers and deletes use the whole rest of the address: %s', async (_n, rest, name) => {
    const address = `${vaultFilesDirectory()}${rest}`;
    await writeAsStringAsync(address, 'text');
    const w = await openByteWriter(address);
    await w.write(new Uint8Array([1]));
    await deleteAsync(address);
    expect(calls.map((c) => c.headers?.['qz-name'] ?? (c.args as { name: string }).name)).toEqual([name, name, name]);
  });
});

describe('page memory', () => {
  beforeEach(() => installFakeBridge());

  it('stores, reads, appends and removes entries', async () => {
    const a = 'file:///web/cache/a.txt';
    await writeAsStringAsync(a, 'héllo');
    expect(await readAsStringAsync(a)).toBe('héllo');
    expect(await getInfoAsync(a)).toEqual({ exists: true, uri: a, size: 6 });
    const w = await openByteWriter(a, { append: true });
    await w.write(new Uint8Array([0x21]));
    expect(await readAsStringAsync(a)).toBe('héllo');
    await w.close();
    expect(await readAsStringAsync(a, { encoding: 'base64' })).toBe(Buffer.from('héllo!').toString('base64'));
    const r = await openByteReader(a, 100);
    expect((await r.read(4)).length).toBe(0);
    await writeAsStringAsync('file:///web/cache/sub/b', 'Yg==', { encoding: 'base64' });
    await deleteDirectoryAsync('file:///web/cache');
    await expect(readAsStringAsync(a)).rejects.toThrow(`File not found: ${a}`);
    await deleteAsync(a);
  });

  it('leaves addresses outside the page alone and refuses writers there', async () => {
    await writeAsStringAsync('file:///etc/passwd', 'x');
    expect(await getInfoAsync('file:///etc/passwd')).toEqual({ exists: false });
    await expect(openByteWriter('file:///etc/passwd')).rejects.toThrow(
      "Can't write outside file:///web/ on web: file:///etc/passwd",
    );
  });

  it('strips a byte-order mark and replaces malformed UTF-8', async () => {
    const a = 'file:///web/cache/bom';
    const w = await openByteWriter(a);
    await w.write(new Uint8Array([0xef, 0xbb, 0xbf, 0x41, 0xc3]));
    await w.close();
    expect(await readAsStringAsync(a)).toBe('A\uFFFD');
  });
});

describe('vault file addresses', () => {
  const dir = 'file:///web/document/vault-files/';
  it.each([
    ['a bare name', 'abc.enc'],
    ['after a leading vault-files/', 'vault-files/abc.enc'],
    ['after /vault-files/ of any path', 'file:///data/x/vault-files/abc.enc'],
    ['the canonical address', `${dir}abc.enc`],
  ])('resolves %s', (_n, value) => {
    expect(resolveVaultFilePath(value)).toBe(`${dir}abc.enc`);
  });

  it.each([
    ['a .. segment', 'vault-files/../abc.enc', 'Not a vault file: "vault-files/../abc.enc"'],
    ['a name without .enc', 'abc.txt', 'Not a vault file: "abc.txt"'],
    ['a path segment in the name', 'dir/abc.enc', 'Not a vault file: "dir/abc.enc"'],
    ['an empty text', '', 'Not a vault file: ""'],
    ['null', null, 'Not a vault file: object'],
    ['a number', 5, 'Not a vault file: number'],
    ['a leading dot', '.abc.enc', 'Not a vault file: ".abc.enc"'],
  ])('refuses %s', (_n, value, message) => {
    expect(() => resolveVaultFilePath(value)).toThrow(VaultFilePathError);
    expect(() => resolveVaultFilePath(value)).toThrow(message);
  });

  it('shows at most 200 characters of a refused value', () => {
    const long = 'x'.repeat(300);
    expect(() => toStoredVaultFilePath(long)).toThrow(`Not a vault file: "${'x'.repeat(200)}"`);
  });

  it('the normalising call keeps a code and message, else reports ipc', async () => {
    installFakeBridge(() => {
      throw { code: 'import' };
    });
    await expect(callNormalised('import_read')).rejects.toMatchObject({ code: 'import', message: 'import' });
  });
});
