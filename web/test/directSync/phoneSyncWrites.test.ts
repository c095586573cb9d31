// The phone sync's writes through the real host: one import session per
// merge, rolled back whole on failure, and files fetched into staging.

import { describe, expect, it } from 'vitest';
import { stagedFileHash } from '../../src/bridge/fileLayer';
import { sha256Hex } from '../../src/crypto/sha256';
import { getDatabase } from '../../src/db/database';
import { importWrites, stagedFileSink } from '../../src/desktop/phoneSync/phoneSync';
import { useTestHost } from '../harness/testHost';
import { insertFixture, insertRow, loadFixtureVault } from '../harness/vaultFixture';

useTestHost();
const fixture = loadFixtureVault();
const vaultId = fixture.vault.id;

async function noteTitles(): Promise<string[]> {
  const db = await getDatabase();
  const rows = await db.getAllAsync<{ title: string }>('SELECT title FROM notes ORDER BY title', []);
  return rows.map((r) => r.title);
}

describe('phone sync writes', () => {
  it('commits work done inside one import session, and rolls back a failing one whole', async () => {
    await importWrites(vaultId)(async () => insertFixture(await getDatabase(), fixture));
    const before = await noteTitles();
    expect(before.length).toBeGreaterThan(0);

    const note = { ...fixture.tables.notes![0]!, id: '11111111-2222-4333-8444-555555555555', title: 'Pushed' };
    const failing = importWrites(vaultId)(async () => {
      await insertRow(await getDatabase(), 'notes', note);
      throw new Error('merge failed');
    });
    await expect(failing).rejects.toThrow('merge failed');
    expect(await noteTitles()).toEqual(before);

    await importWrites(vaultId)(async () => insertRow(await getDatabase(), 'notes', note));
    expect(await noteTitles()).toContain('Pushed');
  });

  it('a staged file whose bytes match its id is kept and binds into a row; a mismatch is deleted', async () => {
    const text = 'encrypted file text, '.repeat(5000);
    const bytes = new TextEncoder().encode(text);
    const id = sha256Hex(bytes);
    const doc = fixture.tables.documents![0]!;
    await importWrites(vaultId)(async () => {
      const sink = stagedFileSink({ id, size: bytes.length });
      await sink.write(bytes.subarray(0, 40000));
      await sink.write(bytes.subarray(40000));
      const ref = await sink.finish();
      expect(ref).not.toBeNull();
      const db = await getDatabase();
      await db.runAsync('UPDATE documents SET encrypted_file_path = ? WHERE id = ?', [ref as never, doc.id]);
    });
    const db = await getDatabase();
    const row = await db.getFirstAsync<{ f: string }>('SELECT encrypted_file_path AS f FROM documents WHERE id = ?', [doc.id]);
    expect(row?.f).toBe(text);

    await importWrites(vaultId)(async () => {
      const sink = stagedFileSink({ id: 'f'.repeat(64), size: 3 });
      await sink.write(Uint8Array.of(1, 2, 3));
      expect(await sink.finish()).toBeNull();
      const empty = stagedFileSink({ id: sha256Hex(new Uint8Array(0)), size: 0 });
      const ref = (await empty.finish()) as { stagedFile: string };
      expect(await stagedFileHash(ref.stagedFile)).toBe(sha256Hex(new Uint8Array(0)));
    });
  });
});
