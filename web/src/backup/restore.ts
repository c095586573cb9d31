// Turns a phone backup into rows of the vault database. Nothing is
// decrypted here: every encrypted field and file moves byte for byte.

import {
  deleteStagedFile,
  ensurePickedUnchanged,
  PICKED_FILE_CHANGED,
  preparedPickedFile,
  prepareForReading,
  readAsStringAsync,
  rowValueAfterStaging,
  writeAsStringAsync,
} from '../bridge/fileLayer';
import { toStoredVaultFilePath } from '../bridge/vaultFiles';
import { BackupError, messageOf } from '../crypto/errors';
import { getDatabase, type DesktopDatabase } from '../db/database';
import { isRecordKind } from '../db/repositories/records';
import { VaultRepository } from '../db/repositories/vaults';
import {
  MAX_DOCUMENT_BACKUP_BYTES,
  MAX_SUPPORTED_BACKUP_VERSION,
  MESSAGES,
  openDocumentBackup,
  peekBackupVersion,
  STREAM_BACKUP_VERSION,
  unsupportedVersion,
} from './format';
import { openStreamBackup, type StageOptions, type StreamBackupSource } from './stream';
import { insertBackupRow } from './vaultRows';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type ManifestItem = Record<string, Json>;

export interface Manifest {
  version: Json;
  purpose?: string;
  drill?: { nonce: string };
  createdAt?: Json;
  vault: {
    id?: string;
    name: string;
    salt: string;
    wrapped_dek: string;
    verification_token: string;
    [k: string]: Json | undefined;
  };
  credentials: ManifestItem[];
  documents: ManifestItem[];
  notes: ManifestItem[];
  messages: ManifestItem[];
  records?: ManifestItem[];
  emergencyCard: ManifestItem | null;
  executorLetter: ManifestItem | null;
  coverageDismissed?: string[];
  files: Record<string, string>;
  [member: string]: unknown;
}

const PURPOSES = ['personal', 'handoff', 'drill', 'transfer'];

function structure(detail: string): BackupError {
  return new BackupError('corrupt', `Invalid backup data structure: ${detail}`);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isNonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';
const isOptionalText = (v: unknown) => v === undefined || v === null || typeof v === 'string';

const REQUIRED: Record<'credentials' | 'notes' | 'documents' | 'messages', (e: Record<string, unknown>) => boolean> = {
  credentials: (e) => isText(e.label) && isText(e.category) && isText(e.encrypted_data),
  notes: (e) => isText(e.title) && isText(e.encrypted_body),
  documents: (e) =>
    isText(e.id) &&
    isText(e.label) &&
    isText(e.category) &&
    isText(e.file_name) &&
    isText(e.file_type) &&
    typeof e.file_size === 'number' &&
    isOptionalText(e.expires_on_encrypted),
  messages: (e) =>
    isText(e.id) &&
    isText(e.label) &&
    isText(e.category) &&
    isText(e.media_type) &&
    isText(e.file_name) &&
    isText(e.file_type) &&
    typeof e.file_size === 'number' &&
    isOptionalText(e.open_on_encrypted) &&
    isOptionalText(e.transcript_encrypted),
};

export function validateManifest(value: unknown): Manifest {
  const missingVault = structure('missing vault security data');
  if (!isObject(value) || !value.version || !isObject(value.vault)) throw missingVault;
  const m = value as Record<string, unknown>;
  const vault = m.vault as Record<string, unknown>;
  if (
    !isNonEmptyText(vault.salt) ||
    !isNonEmptyText(vault.wrapped_dek) ||
    !isNonEmptyText(vault.verification_token) ||
    !isNonEmptyText(vault.name) ||
    !(vault.id === undefined || isNonEmptyText(vault.id))
  ) {
    throw missingVault;
  }
  if (m.messages === undefined) m.messages = [];
  if (m.purpose !== undefined && !PURPOSES.includes(m.purpose as string)) throw structure('unknown purpose');
  if (m.drill !== undefined && !(isObject(m.drill) && isNonEmptyText(m.drill.nonce))) throw structure('malformed drill');
  for (const member of ['credentials', 'documents', 'notes', 'messages']) {
    if (!Array.isArray(m[member])) throw structure(`${member} is missing or not a list`);
  }
  // Item files must be texts; membership is by own property only, so ids such
  // as "constructor" or "__proto__" never find something inherited.
  if (!isObject(m.files) || !Object.values(m.files).every(isText)) throw structure('files is missing or malformed');
  if (m.emergencyCard === undefined) m.emergencyCard = null;
  if (m.emergencyCard !== null && !(isObject(m.emergencyCard) && isNonEmptyText(m.emergencyCard.encrypted_data))) {
    throw structure('malformed emergency card');
  }
  if (m.executorLetter === undefined) m.executorLetter = null;
  if (m.executorLetter !== null && !(isObject(m.executorLetter) && isNonEmptyText(m.executorLetter.encrypted_data))) {
    throw structure('malformed executor letter');
  }
  for (const member of ['credentials', 'notes', 'documents', 'messages'] as const) {
    for (const entry of m[member] as unknown[]) {
      if (!isObject(entry) || !REQUIRED[member](entry)) throw structure(`malformed entry in ${member}`);
    }
  }
  if (m.coverageDismissed !== undefined && !(Array.isArray(m.coverageDismissed) && m.coverageDismissed.every(isText))) {
    throw structure('malformed coverage choices');
  }
  if (m.records !== undefined) {
    if (!Array.isArray(m.records)) throw structure('records is not a list');
    for (const r of m.records as unknown[]) {
      if (!isObject(r) || !isRecordKind(r.kind) || !isNonEmptyText(r.label) || !isNonEmptyText(r.encrypted_data)) {
        throw structure('malformed record');
      }
    }
  }
  const fileKeys = new Set<string>();
  const claim = (key: string) => {
    if (fileKeys.has(key)) throw structure('duplicate item id');
    fileKeys.add(key);
  };
  for (const d of m.documents as ManifestItem[]) claim(d.id as string);
  for (const msg of m.messages as ManifestItem[]) {
    claim(msg.id as string);
    claim(`${msg.id as string}-thumb`);
  }
  for (const d of m.documents as ManifestItem[]) {
    if (!isOptionalText(d.expires_on_encrypted)) throw structure('malformed document expiry date');
  }
  for (const msg of m.messages as ManifestItem[]) {
    if (!isOptionalText(msg.open_on_encrypted)) throw structure('malformed message open-on date');
  }
  for (const msg of m.messages as ManifestItem[]) {
    if (!isOptionalText(msg.transcript_encrypted)) throw structure('malformed message transcript');
  }
  return m as unknown as Manifest;
}

export function manifestStream(manifest: Manifest | null | undefined): StreamBackupSource | undefined {
  return manifest ? (manifest as { stream?: StreamBackupSource }).stream : undefined;
}

export function disposeBackupManifest(manifest: Manifest | null | undefined): void {
  manifestStream(manifest)?.dispose();
}

/** Whether the manifest holds the file of this key. */
export function manifestHasFile(manifest: Manifest, key: string): boolean {
  const stream = manifestStream(manifest);
  return Object.hasOwn(manifest.files, key) || (stream !== undefined && stream.has(key));
}

async function afterReading<T>(read: () => Promise<T>, discard?: (result: T) => void): Promise<T> {
  let result: T;
  try {
    result = await read();
  } catch (e) {
    // A file switched under the reader shows up as damage; say what happened.
    await ensurePickedUnchanged();
    throw e;
  }
  try {
    await ensurePickedUnchanged();
  } catch (e) {
    // What was read is of no use now; a key it holds must not outlive it.
    discard?.(result);
    throw e;
  }
  return result;
}

export async function restoreBackup(address: string, passphrase: string): Promise<Manifest> {
  try {
    await prepareForReading(address);
  } catch (e) {
    throw new BackupError('invalid_format', MESSAGES.invalidFormat, e);
  }
  let version: number | null;
  try {
    version = await peekBackupVersion(address);
  } catch (e) {
    throw new BackupError('invalid_format', MESSAGES.invalidFormat, e);
  }
  if (version !== null && version > MAX_SUPPORTED_BACKUP_VERSION) throw unsupportedVersion(version);
  if (version === STREAM_BACKUP_VERSION) {
    const { manifest, source } = await afterReading(
      () => openStreamBackup(address, passphrase),
      (opened) => opened.source.dispose(),
    );
    try {
      const valid = validateManifest(manifest);
      Object.defineProperty(valid, 'stream', { value: source, enumerable: false, configurable: true });
      return valid;
    } catch (e) {
      source.dispose();
      throw e;
    }
  }
  // Versions 1 to 3 are held whole in memory.
  if ((preparedPickedFile()?.size ?? 0) > MAX_DOCUMENT_BACKUP_BYTES) {
    throw new BackupError('invalid_format', MESSAGES.invalidFormat);
  }
  const text = await afterReading(() => readAsStringAsync(address));
  return validateManifest(await openDocumentBackup(text, passphrase));
}

export interface ImportResult {
  vaultId: string;
  skippedItems: number;
}

export type ImportOptions = StageOptions;

function freeName(name: string, taken: Set<string>): string {
  if (!taken.has(name)) return name;
  for (let n = 2; ; n++) {
    const candidate = `${name} (${n})`;
    if (!taken.has(candidate)) return candidate;
  }
}

const uuid = () => crypto.randomUUID();

/** The picked file changed under the reader: kept as it is, so the user is told to choose it again. */
function isPickedFileChanged(e: unknown): boolean {
  return (
    e !== null &&
    typeof e === 'object' &&
    (e as { code?: unknown }).code === 'import' &&
    (e as { message?: unknown }).message === PICKED_FILE_CHANGED
  );
}

/** A staging failure as the user is told of it. */
function stagingError(e: unknown): unknown {
  if (e instanceof BackupError || isPickedFileChanged(e)) return e;
  // Other host refusals end as a general failure without a code.
  return new Error(messageOf(e), { cause: e });
}

/** Where each item's files go: the backup's file key to the name it is staged under. */
interface FilePlan {
  staged: Map<string, string>;
  documents: { item: ManifestItem; file: string }[];
  messages: { item: ManifestItem; file: string; thumb: string | null }[];
  /** Items whose file the backup lacks; they are left out. */
  skippedItems: number;
}

function planFiles(manifest: Manifest): FilePlan {
  const plan: FilePlan = { staged: new Map(), documents: [], messages: [], skippedItems: 0 };
  for (const item of manifest.documents) {
    const key = item.id as string;
    if (!manifestHasFile(manifest, key)) {
      plan.skippedItems++;
      continue;
    }
    const file = `${uuid()}.enc`;
    plan.staged.set(key, file);
    plan.documents.push({ item, file });
  }
  for (const item of manifest.messages) {
    const key = item.id as string;
    if (!manifestHasFile(manifest, key)) {
      plan.skippedItems++;
      continue;
    }
    const base = uuid();
    const file = `${base}.enc`;
    plan.staged.set(key, file);
    let thumb: string | null = null;
    if (manifestHasFile(manifest, `${key}-thumb`)) {
      thumb = `${base}-thumb.enc`;
      plan.staged.set(`${key}-thumb`, thumb);
    }
    plan.messages.push({ item, file, thumb });
  }
  return plan;
}

/** Stages every planned file; `written` gets each file as soon as it exists, so a failure can remove them all. */
async function stageFiles(
  manifest: Manifest,
  staged: ReadonlyMap<string, string>,
  written: Set<string>,
  options: ImportOptions,
  onStaged: (file: string) => void,
): Promise<void> {
  const stream = manifestStream(manifest);
  if (stream) {
    const targets = new Map([...staged].map(([key, file]) => [key, toStoredVaultFilePath(file)]));
    const created: string[] = [];
    const byAddress = new Map([...targets].map(([key, address]) => [address, staged.get(key)!]));
    try {
      await afterReading(() => stream.stage(targets, created, options, (address) => onStaged(byAddress.get(address)!)));
    } finally {
      for (const address of created) written.add(byAddress.get(address)!);
    }
  } else {
    for (const [key, file] of staged) {
      written.add(file);
      await writeAsStringAsync(toStoredVaultFilePath(file), manifest.files[key]!);
      onStaged(file);
    }
  }
}

/** One promise per staged file, settled once the file is whole or the staging has failed. */
function stagedSignals(files: Iterable<string>) {
  const waits = new Map<string, { promise: Promise<void>; resolve: () => void; reject: (e: unknown) => void }>();
  for (const file of files) {
    let resolve = () => {};
    let reject: (e: unknown) => void = () => {};
    const promise = new Promise<void>((yes, no) => {
      resolve = yes;
      reject = no;
    });
    // A row that never waits for its file must not leave the failure unheard.
    promise.catch(() => undefined);
    waits.set(file, { promise, resolve, reject });
  }
  return {
    staged: (file: string) => waits.get(file)?.resolve(),
    /** Fails every file not yet whole; one already whole stays so. */
    failed: (e: unknown) => {
      for (const wait of waits.values()) wait.reject(e);
    },
    ready: (file: string) => waits.get(file)?.promise ?? Promise.resolve(),
  };
}

interface NewVault {
  id: string;
  name: string;
  now: string;
}

/**
 * Every row of the backup, in one transaction. Rows run while the files are
 * staged: a row with a file waits for that file, and the transaction ends
 * only once `staging` has, so a staging failure takes every row back.
 */
async function insertRows(
  db: DesktopDatabase,
  manifest: Manifest,
  vault: NewVault,
  plan: FilePlan,
  ready: (file: string) => Promise<void>,
  staging: Promise<void>,
): Promise<void> {
  const ref = (file: string) => rowValueAfterStaging(toStoredVaultFilePath(file));
  const { id: vaultId, name, now } = vault;
  await db.withTransactionAsync(async () => {
    const owner = { vault_id: vaultId };
    await insertBackupRow(db, 'vaults', manifest.vault, {
      id: vaultId,
      name,
      created_at: now,
      updated_at: now,
      biometric_enabled: 0,
    });
    for (const c of manifest.credentials) await insertBackupRow(db, 'credentials', c, { ...owner, id: c.id ?? uuid() });
    for (const n of manifest.notes) await insertBackupRow(db, 'notes', n, { ...owner, id: n.id ?? uuid() });
    for (const r of manifest.records ?? []) await insertBackupRow(db, 'records', r, { ...owner, id: r.id ?? uuid() });
    for (const { item, file } of plan.documents) {
      await ready(file);
      await insertBackupRow(db, 'documents', item, { vault_id: vaultId, encrypted_file_path: ref(file) });
    }
    for (const { item, file, thumb } of plan.messages) {
      await ready(file);
      if (thumb) await ready(thumb);
      await insertBackupRow(db, 'messages', item, {
        vault_id: vaultId,
        encrypted_file_path: ref(file),
        thumbnail_encrypted_path: thumb ? ref(thumb) : null,
      });
    }
    const card = manifest.emergencyCard;
    if (card) await insertBackupRow(db, 'emergency_cards', card, { vault_id: vaultId, id: card.id ?? uuid() });
    // A letter takes a new id whatever the backup says.
    const letter = manifest.executorLetter;
    if (letter) await insertBackupRow(db, 'executor_letters', letter, { vault_id: vaultId, id: uuid() });
    await staging;
  });
}

export async function importVault(manifest: Manifest, options: ImportOptions = {}): Promise<ImportResult> {
  try {
    validateManifest(manifest);
    const stream = manifestStream(manifest);
    if (typeof manifest.version === 'number' && manifest.version >= STREAM_BACKUP_VERSION && (!stream || stream.disposed)) {
      throw new BackupError('invalid_format', MESSAGES.disposed);
    }
    const vaultId = manifest.vault.id ?? uuid();
    const now = new Date().toISOString();
    const taken = new Set((await VaultRepository.getAllVaults()).map((v) => v.name));
    const name = freeName(manifest.vault.name, taken);
    const plan = planFiles(manifest);

    const written = new Set<string>();
    const removeWritten = async () => {
      for (const file of written) await deleteStagedFile(file).catch(() => undefined);
    };
    const files = stagedSignals(plan.staged.values());
    const stageFailure: { failed: boolean; error?: unknown } = { failed: false };
    const staging = stageFiles(manifest, plan.staged, written, options, files.staged).then(
      // Every file is whole by now; one left waiting would hold the rows forever.
      () => files.failed(new Error('A file was not staged')),
      (e: unknown) => {
        stageFailure.failed = true;
        stageFailure.error = e;
        files.failed(e);
        throw e;
      },
    );
    staging.catch(() => undefined);
    try {
      await insertRows(await getDatabase(), manifest, { id: vaultId, name, now }, plan, files.ready, staging);
    } catch (e) {
      // No file is made after this, so none outlives the removal.
      await staging.catch(() => undefined);
      await removeWritten();
      // A staging failure is reported as it was when staging ran first.
      throw stageFailure.failed ? stagingError(stageFailure.error) : e;
    }
    return { vaultId, skippedItems: plan.skippedItems };
  } finally {
    disposeBackupManifest(manifest);
  }
}
