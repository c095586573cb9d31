import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostEvent } from '../../../host';
import { ThemeProvider } from '../../../theme';
import { eventually } from '../../../testing/eventually';
import { click, mount, type Mounted } from '../../../testing/render';

const session = vi.hoisted(() => ({ lock: vi.fn(), setLockCause: vi.fn() }));
vi.mock('../../session', async (original) => ({
  ...(await original<object>()),
  useVault: () => ({ vault: { id: 'v', name: 'Family vault' }, isLocked: false, lock: session.lock }),
  setLockCause: session.setLockCause,
}));

const T = '2026-01-01T00:00:00.000Z';
const cred = (n: number, label: string, username = `user${n}`) => ({
  id: `c${n}`,
  vaultId: 'v',
  label,
  category: 'Finance',
  createdAt: T,
  updatedAt: T,
  username,
  password: `secret${n}`,
});
vi.mock('../../../db/repositories', async (original) => ({
  ...(await original<object>()),
  CredentialRepository: {
    getCredentialsByVault: async () => ({
      items: [cred(1, 'Alpha bank'), cred(2, 'Beta mail'), cred(3, 'Gamma shop')],
      undecryptableCount: 1,
    }),
  },
  DocumentRepository: {
    getDocumentsByVault: async () => ({
      items: [
        {
          id: 'd1',
          vaultId: 'v',
          label: 'Deed',
          category: 'Home',
          fileName: 'deed.png',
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
      items: [{ id: 'n1', vaultId: 'v', title: 'Alpha note', body: 'x', createdAt: T, updatedAt: T }],
      undecryptableCount: 0,
    }),
  },
  MessageRepository: { getMessagesByVault: async () => ({ items: [], undecryptableCount: 0 }) },
  EmergencyCardRepository: { getEmergencyCardByVault: async () => null },
  RecordRepository: { getRecordsByVault: async () => ({ items: [], undecryptableCount: 0 }) },
}));

import { VaultBrowser } from './VaultBrowser';

let mounted: Mounted;
let calls: { command: string; args: unknown }[];
let menu: ((e: HostEvent) => void) | null;
const settings = vi.fn();

function render(covered = false) {
  const node = (
    <ThemeProvider>
      <VaultBrowser onOpenSettings={settings} covered={covered} />
    </ThemeProvider>
  );
  if (mounted) mounted.rerender(node);
  else mounted = mount(node);
}
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const press = async (key: string, mods: KeyboardEventInit = {}, target: EventTarget = document.body) => {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }));
  });
};
const sendMenu = async (id: string) => act(async () => menu?.({ event: 'desktop-menu', payload: id }));
const selectedTitle = () => mounted.root.querySelector('.qz-details-scroll [role="heading"]')?.textContent;
const search = () => mounted.root.querySelector<HTMLInputElement>('input')!;
const listRows = () => [...mounted.root.querySelectorAll<HTMLButtonElement>('.qz-item-list button')];
const listRow = (title: string) => listRows().find((r) => r.querySelector('.ch-text')?.textContent === title)!;
const markedTitle = () =>
  listRows()
    .find((r) => r.getAttribute('aria-selected') === 'true')
    ?.querySelector('.ch-text')?.textContent ?? null;
const arrowDown = () => new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true });
const typeWithoutWaiting = (text: string) => {
  search().value = text;
  search().dispatchEvent(new Event('input', { bubbles: true }));
};
const typeQuery = async (text: string) =>
  act(async () => {
    search().value = text;
    search().dispatchEvent(new Event('input', { bubbles: true }));
  });

beforeEach(async () => {
  calls = [];
  menu = null;
  vi.clearAllMocks();
  window.__CORVINHALL__ = {
    invoke: async (command, args) => {
      calls.push({ command, args });
      return null;
    },
    listen: async (event, handler) => {
      if (event === 'desktop-menu') menu = handler;
      return () => undefined;
    },
    channel: () => ({ id: 1 }),
    version: async () => '1.0.0',
    shown: () => undefined,
  };
  mounted = undefined as unknown as Mounted;
  render();
  await settle();
});
afterEach(() => mounted.unmount());

describe('VaultBrowser', () => {
  it('shows the first password selected, counts, and the failed line', () => {
    expect(selectedTitle()).toBe('Alpha bank');
    expect(mounted.root.textContent).toContain('PASSWORDS \u00b7 3');
    expect(mounted.root.textContent).toContain("1 item: This item couldn't be opened.");
    expect(mounted.root.querySelector('[aria-label="Passwords, 3"]')).not.toBeNull();
  });

  it('arrow keys move within the list and stop at its ends, also from the search field', async () => {
    await press('ArrowDown', {}, search());
    expect(selectedTitle()).toBe('Beta mail');
    await press('ArrowDown');
    await press('ArrowDown');
    expect(selectedTitle()).toBe('Gamma shop');
    await press('ArrowUp');
    expect(selectedTitle()).toBe('Beta mail');
  });

  it('searching spans sections; Esc clears the query; a section press clears it too', async () => {
    await typeQuery('alpha');
    expect(mounted.root.textContent).toContain('SEARCH RESULTS \u00b7 2');
    await press('Escape', {}, search());
    expect(search().value).toBe('');
    await typeQuery('zzz');
    expect(mounted.root.textContent).toContain('No matches for zzz.');
    click(mounted.root.querySelector('[aria-label="Notes, 1"]'));
    await settle();
    expect(search().value).toBe('');
    expect(selectedTitle()).toBe('Alpha note');
  });

  // The details pane follows the selection a frame late; until it does, no other row is drawn chosen.
  it.each<[string, () => void, string]>([
    ['a row pressed', () => listRow('Gamma shop').click(), 'Gamma shop'],
    ['an arrow key', () => document.body.dispatchEvent(arrowDown()), 'Beta mail'],
    ['a search that leaves the chosen row out', () => typeWithoutWaiting('note'), 'Alpha note'],
  ])('the row drawn chosen is the item the details pane shows: %s', async (_, change, next) => {
    const seen: [string | null, string | null | undefined][] = [];
    const observer = new MutationObserver(() => seen.push([markedTitle(), selectedTitle()]));
    observer.observe(mounted.root, { subtree: true, childList: true, attributes: true, characterData: true });
    change();
    await eventually(() => {
      expect(markedTitle()).toBe(next);
      expect(selectedTitle()).toBe(next);
    });
    await settle();
    observer.disconnect();
    expect(seen.filter(([marked, shown]) => marked !== null && marked !== shown)).toEqual([]);
  });

  it('a search draws its rows in the elements of the rows it replaces, but never in a focused one, whose focus goes to the selected row', async () => {
    const rows = () => [...mounted.root.querySelectorAll<HTMLButtonElement>('.qz-item-list button')];
    const before = rows();
    await typeQuery('alpha');
    expect(rows().map((r) => r.getAttribute('aria-label'))).toEqual(['Alpha bank, user1', 'Alpha note, x']);
    expect(rows().every((r) => before.includes(r))).toBe(true);

    await typeQuery('');
    const beta = rows().find((r) => r.getAttribute('aria-label') === 'Beta mail, user2')!;
    beta.focus();
    await typeQuery('alpha');
    expect(rows()).not.toContain(beta);
    expect(mounted.root.querySelector('.qz-item-list button:focus')).toBe(listRow('Alpha bank'));
  });

  it('Ctrl+C copies the user name unless text is selected; Ctrl+Shift+C copies the password', async () => {
    await press('c', { ctrlKey: true });
    await press('C', { ctrlKey: true, shiftKey: true });
    await settle();
    expect(calls.filter((c) => c.command === 'clipboard_write_secret').map((c) => c.args)).toEqual([
      { text: 'user1' },
      { text: 'secret1' },
    ]);
    expect(mounted.root.textContent).toContain('Copied. Clears in 30s.');
  });

  it('one press that arrives both as a key and as a menu event runs once', async () => {
    await press('/', { ctrlKey: true });
    expect(mounted.root.querySelector('[role="dialog"]')).not.toBeNull();
    await sendMenu('shortcuts');
    expect(mounted.root.querySelectorAll('[role="dialog"]')).toHaveLength(1);
    await press('Escape');
    expect(mounted.root.querySelector('[role="dialog"]')).toBeNull();
  });

  it('Enter opens a document in the viewer; Esc closes only the viewer and keeps the query', async () => {
    await typeQuery('deed');
    await press('Enter', {}, search());
    expect(mounted.root.querySelector('[role="dialog"][aria-label="deed.png"]')).not.toBeNull();
    await press('Escape');
    expect(mounted.root.querySelector('[role="dialog"]')).toBeNull();
    expect(search().value).toBe('deed');
  });

  it('Enter on a focused button presses it and opens nothing', async () => {
    const lockButton = mounted.root.querySelector<HTMLButtonElement>('[aria-label^="Lock."]')!;
    await press('Enter', {}, lockButton);
    expect(mounted.root.querySelector('[role="dialog"]')).toBeNull();
  });

  it('while covered no shortcut works and the menu ignores all but Lock', async () => {
    render(true);
    await settle();
    await press('/', { ctrlKey: true });
    await sendMenu('shortcuts');
    await sendMenu('copy-password');
    expect(mounted.root.querySelector('[role="dialog"]')).toBeNull();
    expect(calls).toEqual([]);
    await sendMenu('lock');
    expect(session.setLockCause).toHaveBeenCalledWith(null);
    expect(session.lock).toHaveBeenCalledWith('explicit');
  });

  it('print asks first and prints the row as it was', async () => {
    await sendMenu('print');
    const confirm = [...mounted.root.querySelectorAll('button')].find((b) => b.textContent === 'Print anyway');
    expect(mounted.root.textContent).toContain('Printing makes a paper copy anyone can read.');
    click(confirm);
    await settle();
    expect(calls.map((c) => c.command)).toEqual(['print_page']);
    window.dispatchEvent(new Event('afterprint'));
  });
});

describe('copy through the Edit menu', () => {
  it('a copy command with nothing selected copies the user name; a key and its copy command copy once', async () => {
    await act(async () => {
      document.dispatchEvent(new Event('copy', { bubbles: true, cancelable: true }));
    });
    await settle();
    expect(calls.filter((c) => c.command === 'clipboard_write_secret').map((c) => c.args)).toEqual([{ text: 'user1' }]);
    // The page's clock alone moves: the next press comes well after the first copy, and its key and
    // copy command arrive at one instant, however slowly the test runs.
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      vi.setSystemTime(Date.now() + 1000);
      await press('c', { ctrlKey: true });
      await act(async () => {
        document.dispatchEvent(new Event('copy', { bubbles: true, cancelable: true }));
      });
      await settle();
    } finally {
      vi.useRealTimers();
    }
    expect(calls.filter((c) => c.command === 'clipboard_write_secret')).toHaveLength(2);
  });

  it('a copy command in the search field is the ordinary copy', async () => {
    const event = new Event('copy', { bubbles: true, cancelable: true });
    search().focus();
    await act(async () => {
      search().dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(false);
    expect(calls).toEqual([]);
  });
});
