import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const repo = vi.hoisted(() => ({
  credentials: vi.fn(),
  documents: vi.fn(),
  notes: vi.fn(),
  messages: vi.fn(),
  card: vi.fn(),
  records: vi.fn(),
}));

vi.mock('../../../db/repositories', async (original) => ({
  ...(await original<object>()),
  CredentialRepository: { getCredentialsByVault: repo.credentials },
  DocumentRepository: { getDocumentsByVault: repo.documents },
  NoteRepository: { getNotesByVault: repo.notes },
  MessageRepository: { getMessagesByVault: repo.messages },
  EmergencyCardRepository: { getEmergencyCardByVault: repo.card },
  RecordRepository: { getRecordsByVault: repo.records },
}));

import { loadDesktopVault, useDesktopVaultFor, type DesktopVaultState } from './loadVault';

const T = '2026-01-01T00:00:00.000Z';
const batch = <T,>(items: T[], undecryptableCount = 0) => Promise.resolve({ items, undecryptableCount });
const note = (id: string, title: string) => ({ id, vaultId: 'v', title, body: '', createdAt: T, updatedAt: T });

beforeEach(() => {
  vi.clearAllMocks();
  repo.credentials.mockImplementation(() => batch([], 2));
  repo.documents.mockImplementation(() => batch([]));
  repo.notes.mockImplementation(() => batch([note('2', 'b'), note('1', 'a')]));
  repo.messages.mockImplementation(() => Promise.reject(new Error('database')));
  repo.card.mockImplementation(() => Promise.resolve(null));
  repo.records.mockImplementation((_v: string, kind: string) =>
    kind === 'subscription'
      ? batch([], 1)
      : kind === 'pet_care'
        ? batch([{ id: 'p', vaultId: 'v', kind, label: 'Rex', data: { animal: 'Dog' }, createdAt: T, updatedAt: T }])
        : batch([]),
  );
});

describe('loadDesktopVault', () => {
  it('loads every section: sorted rows, failed counts, record kinds only when present, failed loads left out', async () => {
    const data = await loadDesktopVault('v');
    expect(data.items.passwords).toEqual([]);
    expect(data.failed).toEqual({ passwords: 2, subscription: 1 });
    expect(data.items.notes?.map((r) => r.title)).toEqual(['a', 'b']);
    expect('messages' in data.items).toBe(false);
    expect('emergency' in data.items).toBe(false);
    expect('subscription' in data.items).toBe(false);
    expect('seed_phrase' in data.items).toBe(false);
    expect(data.items.pet_care?.map((r) => r.subtitle)).toEqual(['Dog']);
    expect(repo.records.mock.calls.map((c) => c[1])).toEqual([
      'seed_phrase',
      'subscription',
      'professional_contact',
      'asset_location',
      'final_wishes',
      'pet_care',
    ]);
  });

  it('an emergency card that cannot be read leaves its section empty and uncounted', async () => {
    repo.card.mockImplementation(() => Promise.reject(new Error('bad')));
    const data = await loadDesktopVault('v');
    expect(data.items.emergency).toBeUndefined();
    expect(data.failed.emergency).toBeUndefined();
  });

  it('starts every section load before any finishes', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    repo.notes.mockImplementation(() => gate.then(() => batch([])));
    const pending = loadDesktopVault('v');
    await Promise.resolve();
    expect(repo.credentials).toHaveBeenCalled();
    expect(repo.records).toHaveBeenCalledTimes(6);
    release();
    await pending;
  });
});

describe('useDesktopVaultFor', () => {
  let root: HTMLElement;
  let state: DesktopVaultState;
  function Probe(props: { vaultId: string | null; locked: boolean }) {
    state = useDesktopVaultFor(props.vaultId, props.locked);
    return null;
  }
  const show = async (vaultId: string | null, locked: boolean) => {
    await act(async () => render(<Probe vaultId={vaultId} locked={locked} />, root));
  };
  const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

  beforeEach(() => {
    root = document.createElement('div');
  });
  afterEach(() => render(null, root));

  it('publishes one complete value, then reloads on request', async () => {
    await show('v', false);
    await settle();
    expect(state.loading).toBe(false);
    expect(state.data.items.notes).toHaveLength(2);
    repo.notes.mockImplementation(() => batch([note('3', 'c')]));
    await act(async () => state.reload());
    await settle();
    expect(state.data.items.notes?.map((r) => r.id)).toEqual(['3']);
  });

  it('a lock while a load runs drops its result and leaves the data empty', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    repo.notes.mockImplementation(() => gate.then(() => batch([note('1', 'a')])));
    await show('v', false);
    expect(state.loading).toBe(true);
    await show('v', true);
    release();
    await settle();
    expect(state.data.items).toEqual({});
    expect(state.loading).toBe(true);
  });

  it('a newer load wins over an older one that finishes later', async () => {
    const gates: (() => void)[] = [];
    repo.notes.mockImplementation(
      () =>
        new Promise((resolve) => gates.push(() => resolve({ items: [note(`n${gates.length}`, 'x')], undecryptableCount: 0 }))),
    );
    await show('v', false);
    await act(async () => state.reload());
    gates[1]?.();
    await settle();
    const newer = state.data.items.notes?.[0]?.id;
    gates[0]?.();
    await settle();
    expect(state.data.items.notes?.[0]?.id).toBe(newer);
    expect(state.loading).toBe(false);
  });

  it('no open vault: empty and loading, nothing read', async () => {
    await show(null, false);
    await settle();
    expect(state.loading).toBe(true);
    expect(repo.credentials).not.toHaveBeenCalled();
  });
});
