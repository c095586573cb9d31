import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setDEK, wipeDEK } from '../../../crypto/dekHolder';
import { installFakeBridge, type RecordedCall } from '../../../testing/fakeBridge';
import { credentialItem, emergencyItem, recordItem, type BrowserItem } from '../model';
import { copySecretDesktop, CLIPBOARD_CLEAR_MS } from './copySecret';
import { formatDuration, formatFileSize } from './formatFileSize';
import { openSavedWebsite } from './openSavedWebsite';
import { printableItem } from './printable';
import { PRINT_BLOCK_CLASS, printItem } from './printItem';

const T = '2026-01-02T03:04:05.000Z';
let calls: RecordedCall[];
let failing: Set<string>;
const commands = () => calls.map((c) => c.command);

beforeEach(() => {
  failing = new Set();
  ({ calls } = installFakeBridge((command) => {
    if (failing.has(command)) throw 'refused';
    return null;
  }));
});

describe('copySecretDesktop', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes through the host and clears 30 s after the last copy only', async () => {
    expect(await copySecretDesktop('first')).toBe(true);
    await vi.advanceTimersByTimeAsync(20000);
    expect(await copySecretDesktop('second')).toBe(true);
    await vi.advanceTimersByTimeAsync(CLIPBOARD_CLEAR_MS - 1);
    expect(commands()).toEqual(['clipboard_write_secret', 'clipboard_write_secret']);
    expect(calls[1]?.args).toEqual({ text: 'second' });
    await vi.advanceTimersByTimeAsync(1);
    expect(commands()).toEqual(['clipboard_write_secret', 'clipboard_write_secret', 'clipboard_clear_if_ours']);
    await vi.advanceTimersByTimeAsync(60000);
    expect(commands().filter((c) => c === 'clipboard_clear_if_ours')).toHaveLength(1);
  });

  it('a failed write answers false and leaves the running timer alone', async () => {
    await copySecretDesktop('kept');
    await vi.advanceTimersByTimeAsync(10000);
    failing.add('clipboard_write_secret');
    expect(await copySecretDesktop('lost')).toBe(false);
    await vi.advanceTimersByTimeAsync(20000);
    expect(commands().at(-1)).toBe('clipboard_clear_if_ours');
  });

  it('a key wipe clears at once and cancels the timer; a failing clear is ignored', async () => {
    setDEK(new Uint8Array(32));
    await copySecretDesktop('x');
    failing.add('clipboard_clear_if_ours');
    wipeDEK();
    expect(commands()).toEqual(['clipboard_write_secret', 'clipboard_clear_if_ours']);
    await vi.advanceTimersByTimeAsync(CLIPBOARD_CLEAR_MS);
    expect(commands()).toHaveLength(2);
  });
});

describe('openSavedWebsite', () => {
  it.each<[string, string | null]>([
    ['example.com/login', 'https://example.com/login'],
    ['https://bücher.de/x', 'https://xn--bcher-kva.de/x'],
    ['tel:123', null],
    ['https://evil.example\\@good.example.com', null],
  ])('%s', async (text, url) => {
    expect(await openSavedWebsite(text)).toBe(url !== null);
    expect(calls).toEqual(url === null ? [] : [{ command: 'open_saved_website', args: { url } }]);
  });

  it('a refusal of the host answers false', async () => {
    failing.add('open_saved_website');
    expect(await openSavedWebsite('example.com')).toBe(false);
  });
});

describe('sizes and durations', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ])('formatFileSize(%d) = %s', (n, text) => expect(formatFileSize(n)).toBe(text));
  it.each<[number, string]>([
    [95, '1:35'],
    [5, '0:05'],
    [3600, '60:00'],
  ])('formatDuration(%d) = %s', (n, text) => expect(formatDuration(n)).toBe(text));
});

const bank = credentialItem({
  id: 'c',
  vaultId: 'v',
  label: '<b>Bank</b>',
  category: 'Finance',
  createdAt: T,
  updatedAt: T,
  username: '',
  password: 'pw',
  url: 'example.com',
  securityQuestions: JSON.stringify([
    { question: '', answer: 'blue' },
    { question: 'Pet?', answer: '  ' },
  ]),
  notes: '  keep  ',
});

describe('printableItem', () => {
  it.each<[string, BrowserItem, [string, string][]]>([
    [
      'password: blanks left out, values untrimmed, unnamed question',
      bank,
      [
        ['Category', 'Finance'],
        ['Password', 'pw'],
        ['Website', 'example.com'],
        ['Security question', 'blue'],
        ['Notes', '  keep  '],
      ],
    ],
    [
      'emergency: contacts, insurance, doctor; blood type Unknown and a contact with only a relationship left out',
      emergencyItem({
        id: 'e',
        vaultId: 'v',
        createdAt: T,
        updatedAt: T,
        fullName: 'Ann',
        bloodType: 'Unknown',
        allergies: 'nuts',
        emergencyContacts: [
          { name: 'Bo', phone: '555', relationship: 'son' },
          { name: '', phone: '', relationship: 'aunt' },
          { name: 'Cy', phone: '', relationship: '' },
        ],
        insurancePolicies: [{ provider: 'Ins', policyNumber: 'P1' }],
        primaryCarePhysician: { name: 'Dr D', clinic: '', phone: '777' },
      }),
      [
        ['Allergies', 'nuts'],
        ['Emergency contact (son)', 'Bo, 555'],
        ['Emergency contact', 'Cy'],
        ['Insurance', 'Ins, P1'],
        ['Doctor', 'Dr D, 777'],
      ],
    ],
    [
      'record: masked in clear, numbers, credential field left out',
      recordItem({
        id: 'r',
        vaultId: 'v',
        kind: 'asset_location',
        label: 'Safe',
        data: { name: 'Safe', combination: '4711', approxValue: 5000, where: '' },
        createdAt: T,
        updatedAt: T,
      }),
      [
        ['What it is', 'Safe'],
        ['Combination or code', '4711'],
        ['Rough value (optional)', '5000'],
      ],
    ],
    [
      'subscription: linked password never printed',
      recordItem({
        id: 's',
        vaultId: 'v',
        kind: 'subscription',
        label: 'TV',
        data: { name: 'TV', credentialId: 'c-1' },
        createdAt: T,
        updatedAt: T,
      }),
      [['Service', 'TV']],
    ],
    [
      'seed phrase: nothing',
      recordItem({
        id: 'p',
        vaultId: 'v',
        kind: 'seed_phrase',
        label: 'Wallet',
        data: { name: 'W', words: 'a b c', notes: 'n' },
        createdAt: T,
        updatedAt: T,
      }),
      [],
    ],
  ])('%s', (_name, item, rows) => {
    expect(printableItem(item).rows).toEqual(rows);
  });

  it('carries the title and the section title', () => {
    expect(printableItem(bank)).toMatchObject({ title: '<b>Bank</b>', kind: 'Passwords' });
  });
});

describe('printItem', () => {
  const blocks = () => document.querySelectorAll(`.${PRINT_BLOCK_CLASS}`);
  afterEach(() => window.dispatchEvent(new Event('afterprint')));

  it('adds one plain-text block, asks the host to print, and removes it after printing', async () => {
    await printItem(bank);
    expect(commands()).toEqual(['print_page']);
    expect(blocks()).toHaveLength(1);
    const block = blocks()[0] as HTMLElement;
    expect(block.getAttribute('aria-hidden')).toBe('true');
    expect(block.querySelector('h1')?.textContent).toBe('<b>Bank</b>');
    expect(block.querySelector('b')).toBeNull();
    expect(block.querySelector('footer')?.textContent).toMatch(/^Printed from Corvinhall on /);
    window.dispatchEvent(new Event('afterprint'));
    expect(blocks()).toHaveLength(0);
    expect(document.head.querySelectorAll('style')).toHaveLength(0);
  });

  it('printing twice keeps one block; a failing host falls back to the page print; a wipe removes it', async () => {
    const print = vi.spyOn(window, 'print').mockImplementation(() => undefined);
    await printItem(bank);
    failing.add('print_page');
    await printItem(bank);
    expect(blocks()).toHaveLength(1);
    expect(print).toHaveBeenCalledTimes(1);
    setDEK(new Uint8Array(32));
    wipeDEK();
    expect(blocks()).toHaveLength(0);
    print.mockRestore();
  });
});
