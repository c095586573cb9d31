import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, inject, it } from 'vitest';
import { getDEK, setDEK, wipeDEK } from '../../src/crypto/dekHolder';
import { InvalidPasswordError, NotFoundError, VaultLockedError } from '../../src/crypto/errors';
import {
  computeHmacSha256,
  decrypt,
  deriveKey,
  encrypt,
  encryptBytes,
  unwrapDEK,
  VERIFICATION_STRING,
  verifyDEK,
  wrapDEK,
} from '../../src/crypto/keys';
import { desktopImportCommands, getDatabase } from '../../src/db/database';
import { runMigrations } from '../../src/db/migrations';
import {
  CredentialRepository,
  DocumentRepository,
  EmergencyCardRepository,
  MessageRepository,
  NoteRepository,
  RECORD_KINDS,
  RecordRepository,
  VaultRepository,
} from '../../src/db/repositories';
import { fromByteArray, toByteArray } from '../../src/lib/base64';
import { useTestHost } from '../harness/testHost';
import { FIXTURE_TOOL, insertFixture, loadFixtureVault, PYTHON } from '../harness/vaultFixture';

useTestHost();
const fixture = loadFixtureVault();
const vaultId = fixture.vault.id;

async function unlock(password: string): Promise<void> {
  const vault = await VaultRepository.getVault(vaultId);
  const { key } = await deriveKey(password, toByteArray(vault.salt));
  let dek: Uint8Array;
  try {
    dek = await unwrapDEK(vault.wrappedDek, key);
  } catch {
    throw new InvalidPasswordError();
  } finally {
    key.fill(0);
  }
  if (!(await verifyDEK(vault.verificationToken, dek))) throw new InvalidPasswordError();
  setDEK(dek);
}

beforeAll(async () => {
  const db = await getDatabase();
  await desktopImportCommands.begin(null);
  try {
    await runMigrations(db);
    await insertFixture(db, fixture);
    await desktopImportCommands.commit();
  } catch (e) {
    await desktopImportCommands.abort();
    throw e;
  }
});

describe('the Python-made vault', () => {
  it('refuses a wrong password and unlocks with the right one', async () => {
    wipeDEK();
    await expect(unlock('correct horse battery staple été')).rejects.toBeInstanceOf(InvalidPasswordError);
    await unlock(fixture.password);
    expect(fromByteArray(getDEK())).toBe(fixture.dekBase64);
  });

  it('lists the vault', async () => {
    const vaults = await VaultRepository.getAllVaults();
    expect(vaults).toEqual([
      {
        id: vaultId,
        name: 'Family vault',
        createdAt: fixture.vault.created_at,
        updatedAt: fixture.vault.updated_at,
        salt: fixture.vault.salt,
        wrappedDek: fixture.vault.wrapped_dek,
        verificationToken: fixture.vault.verification_token,
        biometricEnabled: false,
      },
    ]);
    await expect(VaultRepository.getVault('nope')).rejects.toMatchObject({ name: 'NotFoundError', entityId: 'nope' });
  });

  it('answers every credential and counts the one that does not decrypt', async () => {
    await unlock(fixture.password);
    const { items, undecryptableCount } = await CredentialRepository.getCredentialsByVault(vaultId);
    expect(undecryptableCount).toBe(fixture.undecryptable.credentials);
    expect(items.map((c) => c.label)).toEqual(['Bank', 'Mail']);
    const [bank, mail] = items;
    expect(bank).toMatchObject({
      username: 'ana',
      password: 'p@ss wörd',
      url: 'https://bank.example',
      passkeyStoredIn: 'security_key',
      afterDeathWish: 'close',
      totpDigits: 6,
      estate: { executor: 'Ben', zero: 0 },
    });
    expect(bank).not.toHaveProperty('recoveryEmail');
    expect(mail).not.toHaveProperty('passkeyStoredIn');
    expect(mail).not.toHaveProperty('afterDeathWish');
    expect(mail!.password).toBe('');
  });

  it('lists documents and messages without their files and reads a file by id', async () => {
    await unlock(fixture.password);
    const docs = await DocumentRepository.getDocumentsByVault(vaultId);
    expect(docs.undecryptableCount).toBe(0);
    expect(docs.items.map((d) => d.label)).toEqual(['Passport', 'Deed']);
    expect(docs.items[0]).toMatchObject({ notes: 'Renew in spring', expiresOn: '2031-04-30', fileSize: 772 });
    expect(docs.items[1]).not.toHaveProperty('notes');
    expect(docs.items[1]).not.toHaveProperty('expiresOn');
    for (const d of docs.items) {
      expect(JSON.stringify(d)).not.toContain(fixture.tables.documents!.find((r) => r.id === d.id)!.encrypted_file_path);
      expect(await DocumentRepository.readDocumentFile(d.id)).toBe(fixture.expected.documents![d.id]!.file);
    }
    const messages = await MessageRepository.getMessagesByVault(vaultId);
    expect(messages.items).toHaveLength(1);
    const m = messages.items[0]!;
    expect(m).toMatchObject({
      recipient: 'Ben',
      mediaType: 'video',
      duration: 42,
      hasThumbnail: true,
      notes: 'Watch on your birthday',
      openOn: '2030-01-01',
    });
    expect(JSON.stringify(m)).not.toContain(String(fixture.tables.messages![0]!.encrypted_file_path).slice(0, 40));
    expect(await MessageRepository.readMessageFile(m.id)).toBe(fixture.expected.messages![m.id]!.file);
    await expect(DocumentRepository.readDocumentFile('missing')).rejects.toEqual(
      new NotFoundError('Document not found', 'missing'),
    );
    await expect(MessageRepository.readMessageFile('missing')).rejects.toMatchObject({ message: 'Message not found' });
  });

  it('answers notes, the emergency card and every record kind', async () => {
    await unlock(fixture.password);
    const notes = await NoteRepository.getNotesByVault(vaultId);
    expect(notes.items).toHaveLength(1);
    expect(notes.items[0]!.body).toBe('The key is under the blue pot.\n☃');
    expect(notes.items[0]).not.toHaveProperty('category');
    const card = await EmergencyCardRepository.getEmergencyCardByVault(vaultId);
    const row = fixture.tables.emergency_cards![0]!;
    expect(card).toMatchObject({
      id: row.id,
      vaultId,
      fullName: 'Ana Example',
      medicationList: [{ name: 'X' }],
      createdAt: row.created_at,
    });
    expect(await EmergencyCardRepository.getEmergencyCardByVault('other')).toBeNull();
    for (const kind of RECORD_KINDS) {
      const { items, undecryptableCount } = await RecordRepository.getRecordsByVault(vaultId, kind);
      expect(undecryptableCount).toBe(0);
      expect(items).toHaveLength(1);
      expect(items[0]!.data).toEqual(fixture.expected.records![items[0]!.id]);
    }
    expect((await RecordRepository.getRecordsByVault(vaultId)).items.map((r) => r.kind)).toEqual([...RECORD_KINDS].reverse());
  });

  it('a locked vault fails decrypting calls but still lists plain documents', async () => {
    await unlock(fixture.password);
    const pending = NoteRepository.getNotesByVault(vaultId);
    wipeDEK();
    await expect(pending).rejects.toBeInstanceOf(VaultLockedError);
    await expect(CredentialRepository.getCredentialsByVault(vaultId)).rejects.toBeInstanceOf(VaultLockedError);
    await expect(DocumentRepository.getDocumentsByVault(vaultId)).rejects.toBeInstanceOf(VaultLockedError);
    await expect(EmergencyCardRepository.getEmergencyCardByVault(vaultId)).rejects.toBeInstanceOf(VaultLockedError);
  });

  it('the live copy refuses writes', async () => {
    const db = await getDatabase();
    await expect(db.runAsync('DELETE FROM vaults')).rejects.toMatchObject({ code: 'read-only' });
  });
});

describe('values the page makes', () => {
  it('open in the independent Python code', async () => {
    if (!existsSync(PYTHON)) throw new Error(`${PYTHON} is needed to check the page's values`);
    const password = 'New pässword';
    const { key: kek, salt } = await deriveKey(password);
    const dek = crypto.getRandomValues(new Uint8Array(32));
    const aad = 'piece|3';
    const plain = crypto.getRandomValues(new Uint8Array(100));
    const produced = {
      password,
      salt: fromByteArray(salt),
      kekBase64: fromByteArray(kek),
      wrappedDek: await wrapDEK(dek, kek),
      verificationToken: await encrypt(VERIFICATION_STRING, dek),
      fields: await Promise.all(['', 'plain', 'ünïcödé ☃', 'x'.repeat(5000)].map(async (p) => [p, await encrypt(p, dek)])),
      bound: [
        { aad, plain: fromByteArray(plain), blob: fromByteArray(await encryptBytes(plain, dek, new TextEncoder().encode(aad))) },
      ],
      hmacs: [{ message: 'dedupe|bank', mac: await computeHmacSha256(dek, 'dedupe|bank') }],
    };
    expect(await decrypt(produced.wrappedDek, kek)).toBe(fromByteArray(dek));
    const file = join(mkdtempSync(join(inject('testHostRoot'), 'check-')), 'produced.json');
    writeFileSync(file, JSON.stringify(produced));
    const run = spawnSync(PYTHON, [FIXTURE_TOOL, 'check-vault', file], { encoding: 'utf8' });
    expect(run.stderr).toBe('');
    expect(run.stdout).toBe('');
    expect(run.status).toBe(0);
  });

  it('the checker notices a value that is wrong', async () => {
    const { key: kek, salt } = await deriveKey('pw');
    const dek = crypto.getRandomValues(new Uint8Array(32));
    const produced = {
      password: 'pw',
      salt: fromByteArray(salt),
      wrappedDek: await wrapDEK(dek, kek),
      verificationToken: await encrypt('not the check text.......', dek),
      fields: [],
    };
    const file = join(mkdtempSync(join(inject('testHostRoot'), 'check-')), 'produced.json');
    writeFileSync(file, JSON.stringify(produced));
    const run = spawnSync(PYTHON, [FIXTURE_TOOL, 'check-vault', file], { encoding: 'utf8' });
    expect(run.status).toBe(1);
    expect(run.stdout).toContain('verification token is wrong');
  });
});
