import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SHOWN_TEXT_MAX, textStart } from '../../../lib/textStart';
import { ThemeProvider } from '../../../theme';
import { click, mount, type Mounted } from '../../../testing/render';
import { LINES_SHOWN_MAX } from '../details/FieldRow';

// Texts far past every bound, each with a word of its own at its end, beyond any cut.
const long = (word: string, length: number) => `${word} `.repeat(Math.ceil(length / (word.length + 1))) + `${word}end`;
const L = {
  vault: long('vault', 5_000),
  label: long('label', 5_000),
  username: long('user', 5_000),
  category: long('category', 5_000),
  question: long('question', 5_000),
  notes: long('notes', 3 * LINES_SHOWN_MAX),
  docLabel: long('deed', 5_000),
  fileName: long('file', 5_000),
  noteTitle: long('title', 5_000),
  body: long('body', 3 * LINES_SHOWN_MAX),
};

const T = '2026-01-01T00:00:00.000Z';
vi.mock('../../session', async (original) => ({
  ...(await original<object>()),
  useVault: () => ({ vault: { id: 'v', name: L.vault }, isLocked: false, lock: () => undefined }),
}));
vi.mock('../../../db/repositories', async (original) => ({
  ...(await original<object>()),
  CredentialRepository: {
    getCredentialsByVault: async () => ({
      items: [
        {
          id: 'c1',
          vaultId: 'v',
          label: L.label,
          category: L.category,
          createdAt: T,
          updatedAt: T,
          username: L.username,
          password: 'pw',
          notes: L.notes,
          securityQuestions: JSON.stringify([{ question: L.question, answer: 'blue' }]),
        },
      ],
      undecryptableCount: 0,
    }),
  },
  DocumentRepository: {
    getDocumentsByVault: async () => ({
      items: [
        {
          id: 'd1',
          vaultId: 'v',
          label: L.docLabel,
          category: '',
          fileName: L.fileName,
          fileType: 'image/png',
          fileSize: 10,
          createdAt: T,
          updatedAt: T,
        },
      ],
      undecryptableCount: 0,
    }),
    readDocumentFile: () => new Promise(() => undefined),
  },
  NoteRepository: {
    getNotesByVault: async () => ({
      items: [{ id: 'n1', vaultId: 'v', title: L.noteTitle, body: L.body, createdAt: T, updatedAt: T }],
      undecryptableCount: 0,
    }),
  },
  MessageRepository: { getMessagesByVault: async () => ({ items: [], undecryptableCount: 0 }) },
  EmergencyCardRepository: { getEmergencyCardByVault: async () => null },
  RecordRepository: { getRecordsByVault: async () => ({ items: [], undecryptableCount: 0 }) },
}));

import { VaultBrowser } from './VaultBrowser';

let mounted: Mounted;
let copied: unknown[];
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

beforeEach(async () => {
  copied = [];
  window.__CORVINHALL__ = {
    invoke: async (command, args) => {
      if (command === 'clipboard_write_secret') copied.push(args);
      return null;
    },
    listen: async () => () => undefined,
    channel: () => ({ id: 1 }),
    version: async () => '1.0.0',
    shown: () => undefined,
  };
  mounted = mount(
    <ThemeProvider>
      <VaultBrowser onOpenSettings={() => undefined} covered={false} />
    </ThemeProvider>,
  );
  await settle();
  await settle();
});
afterEach(() => mounted.unmount());

const root = () => mounted.root;
const rows = () => [...root().querySelectorAll<HTMLButtonElement>('.qz-item-list button')];
const headings = () => [...root().querySelectorAll('[role="heading"]')].map((h) => h.textContent ?? '');
const section = async (name: string) => {
  click(root().querySelector(`[aria-label^="${name}, "]`));
  await settle();
  await settle();
};
// Every text the page holds outside the values on many lines, and every attribute.
function shownTexts(): string[] {
  const out: string[] = [];
  for (const el of root().querySelectorAll('*')) {
    for (const a of el.attributes) if (a.name !== 'style') out.push(a.value);
    for (const node of el.childNodes) if (node.nodeType === Node.TEXT_NODE) out.push(node.textContent ?? '');
  }
  return out;
}
const length = (text: string) => text.length;

describe('a vault with very long texts', () => {
  it.each([
    ['Passwords', L.label, L.username],
    ['Documents', L.docLabel, L.fileName],
    ['Notes', L.noteTitle, textStart(L.body, 80)],
  ])('%s: the row, its name and the headings hold the bounded starts', async (name, title, subtitle) => {
    await section(name);
    const [row] = rows();
    expect(row!.getAttribute('aria-label')).toBe(`${textStart(title)}, ${textStart(subtitle)}`);
    expect([...row!.querySelectorAll('.ch-text')].map((t) => t.textContent)).toEqual([textStart(title), textStart(subtitle)]);
    expect(headings()).toContain(textStart(L.vault));
    expect(headings()).toContain(textStart(title));
    expect(headings().every((h) => [...h].length <= SHOWN_TEXT_MAX)).toBe(true);
    // Two bounded starts at most (a row's title and subtitle); a value on many lines at most its own bound.
    const longest = Math.max(...shownTexts().map(length));
    expect(longest).toBeLessThanOrEqual(LINES_SHOWN_MAX);
    const oneLine = shownTexts().filter(
      (t) => t !== textStart(L.notes, LINES_SHOWN_MAX) && t !== textStart(L.body, LINES_SHOWN_MAX),
    );
    expect(Math.max(...oneLine.map(length))).toBeLessThanOrEqual(2 * SHOWN_TEXT_MAX + 2);
  });

  it.each([
    ['Passwords', 'Notes', L.notes],
    ['Notes', 'Note', L.body],
  ])('%s: a value cut short says so, and its Copy copies it whole', async (name, label, value) => {
    await section(name);
    const field = [...root().querySelectorAll('.qz-details-scroll .ch-text')].find((t) => t.textContent === label)!;
    const box = field.parentElement!.parentElement!;
    expect(box.textContent).toContain(textStart(value, LINES_SHOWN_MAX));
    expect(box.textContent).not.toContain(value);
    expect(box.textContent).toContain('Only the start of this long value is shown. Copy copies all of it.');
    click([...box.querySelectorAll('button')].find((b) => b.textContent === 'Copy'));
    await settle();
    expect(copied).toEqual([{ text: value }]);
  });
});
