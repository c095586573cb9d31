import { afterEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider } from '../../../theme';
import { click, mount, type Mounted } from '../../../testing/render';
import { credentialItem, documentItem, emergencyItem, messageItem, recordItem, type BrowserItem } from '../model';
import { ItemDetails, SEED_PHRASE_NOTICE } from './ItemDetails';

const T = '2026-03-04T10:00:00.000Z';
const cred = (extra: object, id = 'c1') =>
  credentialItem({ id, vaultId: 'v', label: 'Bank', category: 'Finance', createdAt: T, updatedAt: T, ...extra });

let mounted: Mounted | null = null;
const handlers = () => ({ onCopy: vi.fn(), onOpenWebsite: vi.fn(), onPrint: vi.fn(), onOpenFile: vi.fn() });
function show(item: BrowserItem | null, h = handlers()) {
  const node = (
    <ThemeProvider>
      <ItemDetails item={item} {...h} />
    </ThemeProvider>
  );
  if (mounted) mounted.rerender(node);
  else mounted = mount(node);
  return { root: mounted.root, h };
}
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

const buttons = (root: Element, name: string) =>
  [...root.querySelectorAll('button')].filter((b) => (b.getAttribute('aria-label') ?? b.textContent) === name);
const everything = (root: Element) =>
  root.innerHTML + [...root.querySelectorAll('*')].map((e) => [...e.attributes].map((a) => a.value).join(' ')).join(' ');

describe('ItemDetails', () => {
  it('keeps a hidden secret out of the page, shows it on request and hides it for the next item', () => {
    const secret = 'Sup3r-Secret-Passw0rd!';
    const { root, h } = show(cred({ username: 'ann', password: secret }));
    expect(everything(root)).not.toContain(secret);
    expect(root.querySelector('[aria-label="Password, hidden"]')?.textContent).toBe('\u2022'.repeat(16));
    click(buttons(root, 'Show')[0]);
    expect(root.textContent).toContain(secret);
    click(buttons(root, 'Copy')[1]);
    expect(h.onCopy).toHaveBeenCalledWith(secret);
    show(cred({ username: 'bob', password: secret }, 'c2'));
    expect(everything(root)).not.toContain(secret);
  });

  // The pane is patched from item to item: what one item showed, scrolled or focused stays with it.
  it.each([
    ['the next item, same secret', ['c1', 'c2']],
    ['back to the item it was shown for', ['c1', 'c2', 'c1']],
    ['the same item drawn again after another', ['c1', 'c2', 'c2', 'c1']],
  ])('a secret shown for one item is hidden on %s', (_, ids) => {
    const secret = 'Sup3r-Secret-Passw0rd!';
    const { root } = show(cred({ password: secret }, ids[0]));
    click(buttons(root, 'Show')[0]);
    expect(root.textContent).toContain(secret);
    for (const id of ids.slice(1)) show(cred({ password: secret }, id));
    expect(everything(root)).not.toContain(secret);
    expect(buttons(root, 'Show')).toHaveLength(1);
  });

  it('the next item reuses the pane, starts at its top and takes the focus off the last item', () => {
    const { root } = show(cred({ username: 'ann', password: 'one' }, 'c1'));
    const scroller = root.querySelector<HTMLElement>('.qz-details-scroll')!;
    scroller.scrollTop = 120;
    buttons(root, 'Copy')[0]!.focus();
    show(cred({ username: 'bob', password: 'two' }, 'c2'));
    expect(root.querySelector('.qz-details-scroll')).toBe(scroller);
    expect(scroller.scrollTop).toBe(0);
    expect(root.contains(document.activeElement)).toBe(false);
    expect(root.textContent).toContain('bob');
  });

  it.each([
    ['abc', 8],
    ['x'.repeat(12), 12],
    ['x'.repeat(40), 16],
  ])('a password of %j shows %d bullets', (password, bullets) => {
    const { root } = show(cred({ password }));
    expect(root.querySelector('[aria-label="Password, hidden"]')?.textContent).toBe('\u2022'.repeat(bullets));
  });

  it('security answers, backup codes and masked record fields are hidden too', () => {
    const { root } = show(
      cred({ securityQuestions: JSON.stringify([{ question: 'First pet?', answer: 'Rexanswer' }]), backupCodes: 'CODE-1' }),
    );
    expect(everything(root)).not.toMatch(/Rexanswer|CODE-1/);
    const asset = show(
      recordItem({
        id: 'r',
        vaultId: 'v',
        kind: 'asset_location',
        label: 'Safe',
        data: { combination: '4711' },
        createdAt: T,
        updatedAt: T,
      }),
    );
    expect(everything(asset.root)).not.toContain('4711');
    expect(asset.root.querySelector('[aria-label="Combination or code, hidden"]')).not.toBeNull();
  });

  it('a saved address names its site and opens the openable form; a tel address offers only Copy', () => {
    const { root, h } = show(cred({ url: 'example.com/login' }));
    expect(root.textContent).toContain('Saved site: example.com');
    expect(root.textContent).toContain("Before pasting, check you're on example.com.");
    click(buttons(root, 'Open saved website')[0]);
    expect(h.onOpenWebsite).toHaveBeenCalledWith('https://example.com/login');
    show(cred({ url: 'tel:+15550100' }, 'c3'));
    expect(root.textContent).toContain('tel:+15550100');
    expect(buttons(root, 'Open saved website')).toHaveLength(0);
    expect(root.textContent).not.toContain('Saved site');
  });

  it('markup in a title or a note is shown as text', () => {
    const { root } = show(cred({ label: '<b>Bold</b>', notes: '<img src=x onerror=alert(1)>' }));
    expect(root.querySelector('b')).toBeNull();
    expect(root.querySelector('img')).toBeNull();
    expect(root.textContent).toContain('<b>Bold</b>');
  });

  it('leaves out empty rows: no user name, a contact with only a relationship, blood type Unknown', () => {
    const { root } = show(
      emergencyItem({
        id: 'e',
        vaultId: 'v',
        createdAt: T,
        updatedAt: T,
        bloodType: 'Unknown',
        emergencyContacts: [
          { name: '', phone: '', relationship: 'Aunt' },
          { name: 'Ben', phone: '555', relationship: 'Brother' },
        ],
      }),
    );
    expect(root.textContent).not.toContain('Aunt');
    expect(root.textContent).not.toContain('Blood type');
    expect(root.textContent).toContain('Emergency contact \u00b7 Brother');
    expect(root.textContent).toContain('Ben \u00b7 555');
    const pw = show(cred({ password: 'x' }, 'c9'));
    expect(pw.root.textContent).not.toContain('Username');
  });

  it('file cards: size, duration and the open action', () => {
    const doc = documentItem({
      id: 'd',
      vaultId: 'v',
      label: 'Deed',
      category: 'Home',
      fileName: 'deed.pdf',
      fileType: 'application/pdf',
      fileSize: 1536,
      createdAt: T,
      updatedAt: T,
    });
    const { root, h } = show(doc);
    expect(root.textContent).toContain('1.5 KB');
    click(buttons(root, 'Open')[0]);
    expect(h.onOpenFile).toHaveBeenCalledWith(doc);
    show(
      messageItem({
        id: 'm',
        vaultId: 'v',
        label: 'Hi',
        recipient: 'Ben',
        category: 'Family',
        mediaType: 'audio',
        fileName: 'a.wav',
        fileType: 'audio/wav',
        fileSize: 2048,
        duration: 95,
        hasThumbnail: false,
        createdAt: T,
        updatedAt: T,
      }),
    );
    expect(root.textContent).toContain('For Ben');
    expect(root.textContent).toContain('Audio \u00b7 1:35 \u00b7 2.0 KB');
  });

  // The same handler serves every item: Print hands on the item the pane shows, whichever came before.
  it('Print prints the item shown, after the pane moved to it from another', () => {
    const h = handlers();
    show(cred({}, 'c1'), h);
    const { root } = show(cred({ label: 'Mail' }, 'c2'), h);
    click(buttons(root, 'Print')[0]);
    expect(h.onPrint).toHaveBeenCalledTimes(1);
    expect(h.onPrint.mock.calls[0]?.[0]).toMatchObject({ id: 'c2', title: 'Mail' });
  });

  it('a recovery phrase shows only its notice and cannot be printed', () => {
    const { root } = show(
      recordItem({
        id: 's',
        vaultId: 'v',
        kind: 'seed_phrase',
        label: 'Cold wallet',
        data: { name: 'W', words: 'abandon ability', notes: 'in the safe' },
        createdAt: T,
        updatedAt: T,
      }),
    );
    expect(root.textContent).toContain(SEED_PHRASE_NOTICE);
    expect(everything(root)).not.toMatch(/abandon|in the safe/);
    expect(buttons(root, 'Print')).toHaveLength(0);
  });

  it.each<[string, BrowserItem, string]>([
    [
      'kind, category and the day it changed',
      cred({}),
      `Passwords \u00b7 Finance \u00b7 Updated ${new Date(T).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' })}`,
    ],
    ['a date that does not read is left out', cred({ updatedAt: 'soon' }), 'Passwords \u00b7 Finance'],
    ['no category', cred({ category: undefined, updatedAt: '' }), 'Passwords'],
  ])('the line under the title: %s', (_name, item, line) => {
    const { root } = show(item);
    expect(root.querySelector('[role="heading"]')?.nextElementSibling?.textContent).toBe(line);
  });

  it('without an item shows the empty state', () => {
    const { root } = show(null);
    expect(root.textContent).toContain('Choose an item to see it here.');
  });
});
