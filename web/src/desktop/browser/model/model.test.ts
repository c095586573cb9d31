import { describe, expect, it, vi } from 'vitest';
import type { Credential, DocumentItem, EmergencyCard, MessageItem, Note, VaultRecord } from '../../../db/repositories';
import {
  annualCost,
  credentialItem,
  documentItem,
  emergencyItem,
  formatMoney,
  matchesQuery,
  messageItem,
  noteItem,
  openableUrl,
  parseAmount,
  recordItem,
  recordSections,
  prepareSearch,
  queryTerms,
  savedSiteDomain,
  searchRows,
  sectionInfo,
  sortItems,
  type BrowserItem,
  type DesktopVaultData,
} from '.';

const T = '2026-01-02T03:04:05.000Z';
const cred = (extra: Partial<Credential>): Credential => ({
  id: 'c1',
  vaultId: 'v',
  label: 'Bank',
  category: 'Finance',
  createdAt: T,
  updatedAt: T,
  ...extra,
});
const note = (body: string): Note => ({ id: 'n1', vaultId: 'v', title: 'N', body, createdAt: T, updatedAt: T });
const msg = (extra: Partial<MessageItem>): MessageItem => ({
  id: 'm1',
  vaultId: 'v',
  label: 'Hello',
  recipient: null,
  category: 'Family',
  mediaType: 'audio',
  fileName: 'a.m4a',
  fileType: 'audio/mp4',
  fileSize: 10,
  duration: 95,
  hasThumbnail: false,
  createdAt: T,
  updatedAt: T,
  ...extra,
});
const card = (extra: Partial<EmergencyCard>): EmergencyCard => ({ id: 'e1', vaultId: 'v', createdAt: T, updatedAt: T, ...extra });
const record = (kind: VaultRecord['kind'], data: Record<string, unknown>, label = 'R'): VaultRecord => ({
  id: `r-${label}`,
  vaultId: 'v',
  kind,
  label,
  data,
  createdAt: T,
  updatedAt: T,
});
const doc: DocumentItem = {
  id: 'd1',
  vaultId: 'v',
  label: 'Passport',
  category: 'ID',
  fileName: 'passport.pdf',
  fileType: 'application/pdf',
  fileSize: 1536,
  expiresOn: '2030-01-01',
  notes: 'in the drawer',
  createdAt: T,
  updatedAt: T,
};

describe('rows and subtitles', () => {
  const long = 'x'.repeat(100);
  it.each<[string, BrowserItem, string, string]>([
    ['credential with a user name', credentialItem(cred({ username: 'ann', url: 'example.org' })), 'Bank', 'ann'],
    [
      'credential: domain of a bare address',
      credentialItem(cred({ username: '', url: 'example.org/login' })),
      'Bank',
      'example.org',
    ],
    [
      'credential: registrable domain',
      credentialItem(cred({ url: 'https://accounts.example.co.uk/x' })),
      'Bank',
      'example.co.uk',
    ],
    ['credential: category when nothing else', credentialItem(cred({})), 'Bank', 'Finance'],
    ['credential: unopenable address falls back to category', credentialItem(cred({ url: 'tel:123' })), 'Bank', 'Finance'],
    ['document', documentItem(doc), 'Passport', 'passport.pdf'],
    ['note: first line with content', noteItem(note('\n   \nFirst line\nSecond')), 'N', 'First line'],
    ['note: line of 80 stays', noteItem(note('y'.repeat(80))), 'N', 'y'.repeat(80)],
    ['note: long line cut to 79 and an ellipsis', noteItem(note(long)), 'N', `${'x'.repeat(79)}\u2026`],
    ['note: blank body', noteItem(note(' \n\t')), 'N', ''],
    ['note: 80 characters outside the basic plane stay', noteItem(note('\u{1F600}'.repeat(80))), 'N', '\u{1F600}'.repeat(80)],
    [
      'note: 81 characters outside the basic plane cut by character',
      noteItem(note('\u{1F600}'.repeat(81))),
      'N',
      `${'\u{1F600}'.repeat(79)}\u2026`,
    ],
    ['note: blank lines with carriage returns skipped', noteItem(note('\r\n \r\nSecond\r\nThird')), 'N', 'Second\r'],
    ['note: content on the last line only', noteItem(note('\n\n  last')), 'N', '  last'],
    ['message with a recipient', messageItem(msg({ recipient: 'Sam' })), 'Hello', 'For Sam'],
    ['video message', messageItem(msg({ mediaType: 'video' })), 'Hello', 'Video'],
    ['audio message', messageItem(msg({})), 'Hello', 'Audio'],
    ['emergency card', emergencyItem(card({ fullName: 'Ann Lee', bloodType: 'O+' })), 'Ann Lee', 'Blood type O+'],
    ['emergency card without a name, blood Unknown', emergencyItem(card({ bloodType: 'Unknown' })), 'Emergency card', ''],
    [
      'subscription monthly with a comma',
      recordItem(record('subscription', { amount: '1,299', frequency: 'Monthly' })),
      'R',
      '15,588.00 a year',
    ],
    [
      'subscription quarterly',
      recordItem(record('subscription', { amount: '15.49', frequency: 'Every 3 months' })),
      'R',
      '61.96 a year',
    ],
    [
      'subscription with a bad amount',
      recordItem(record('subscription', { amount: 'abc', frequency: 'Monthly' })),
      'R',
      'Monthly',
    ],
    ['subscription with nothing', recordItem(record('subscription', {})), 'R', ''],
    ['professional contact role', recordItem(record('professional_contact', { role: 'Lawyer' })), 'R', 'Lawyer'],
    ['pet care animal', recordItem(record('pet_care', { animal: 'Dog' })), 'R', 'Dog'],
    ['asset location type', recordItem(record('asset_location', { type: 'Safe', combination: '1234' })), 'R', 'Safe'],
    ['subtitle field that is a number', recordItem(record('pet_care', { animal: 7 })), 'R', ''],
    ['seed phrase never has a subtitle', recordItem(record('seed_phrase', { name: 'x', words: 'a b c' })), 'R', ''],
    ['final wishes', recordItem(record('final_wishes', { funeral: 'quiet' })), 'R', ''],
  ])('%s', (_name, item, title, subtitle) => {
    expect(item.title).toBe(title);
    expect(item.subtitle).toBe(subtitle);
  });

  it.each<[string, (row: BrowserItem) => unknown, string]>([
    ['spread', (row) => ({ ...row }).subtitle, 'example.co.uk'],
    ['serialised', (row) => (JSON.parse(JSON.stringify(row)) as BrowserItem).subtitle, 'example.co.uk'],
    ['read twice', (row) => `${row.subtitle} ${row.subtitle}`, 'example.co.uk example.co.uk'],
  ])('a subtitle made on first reading is there when the row is %s', (_name, read, expected) => {
    expect(read(credentialItem(cred({ username: '', url: 'https://accounts.example.co.uk/x' })))).toBe(expected);
  });

  it('a record row is in the section of its kind', () => {
    expect(recordItem(record('pet_care', {})).section).toBe('pet_care');
  });

  it('sections: record kinds in table order, lookup of core and record sections', () => {
    expect(recordSections().map((s) => s.id)).toEqual([
      'seed_phrase',
      'professional_contact',
      'subscription',
      'final_wishes',
      'pet_care',
      'asset_location',
    ]);
    expect(sectionInfo('emergency')?.title).toBe('Emergency card');
    expect(sectionInfo('seed_phrase')?.title).toBe('Crypto recovery phrases');
    expect(sectionInfo('nope')).toBeUndefined();
  });
});

describe('money', () => {
  it.each<[unknown, number]>([
    ['1,299', 1299],
    [' 12.5 ', 12.5],
    ['1e3', 1000],
    ['', 0],
    [undefined, 0],
    ['abc', 0],
    ['-5', 0],
    ['0', 0],
    ['0x10', 0],
    ['Infinity', 0],
    ['1e400', 0],
    ['12 34', 0],
  ])('parseAmount(%j) = %d', (text, value) => expect(parseAmount(text)).toBe(value));

  it.each<[unknown, unknown, number]>([
    ['10', 'Weekly', 520],
    ['15.49', 'Every 3 months', 61.96],
    ['0.125', 'Yearly', 0.13],
    ['10', 'Daily', 0],
    ['10', undefined, 0],
    ['10', 'monthly', 0],
    ['10', 'toString', 0],
  ])('annualCost(%j, %j) = %d', (amount, frequency, cost) => expect(annualCost(amount, frequency)).toBe(cost));

  it.each<[number, string]>([
    [1234.5, '1,234.50'],
    [0, '0.00'],
    [999.999, '1,000.00'],
    [1234567.891, '1,234,567.89'],
    [12, '12.00'],
  ])('formatMoney(%d) = %s', (value, text) => expect(formatMoney(value)).toBe(text));
});

describe('sortItems', () => {
  const row = (title: string, id: string) => noteItem({ ...note(''), id, title });
  it('compares titles without case or accents and keeps the incoming order of equals', () => {
    const input = [row('b', '1'), row('Apple', '2'), row('apple', '3'), row('Äpple', '4')];
    const sorted = sortItems(input);
    expect(sorted.map((r) => r.id)).toEqual(['2', '3', '4', '1']);
    expect(input.map((r) => r.id)).toEqual(['1', '2', '3', '4']);
  });
  // Titles are compared as text at base strength, with no numeric collation: digits compare one by one.
  it.each([
    [
      ['Seed Phrase 2', 'Seed Phrase 10', 'Seed Phrase 1', 'Seed Phrase 100'],
      ['Seed Phrase 1', 'Seed Phrase 10', 'Seed Phrase 100', 'Seed Phrase 2'],
    ],
    [
      ['item 9', 'Item 10', 'ITEM 1'],
      ['ITEM 1', 'Item 10', 'item 9'],
    ],
    [
      ['Zoë', 'zoe', 'Zebra', 'émile', 'Eve'],
      ['émile', 'Eve', 'Zebra', 'Zoë', 'zoe'],
    ],
  ])('sorts %j as %j', (titles, expected) => {
    const sorted = sortItems(titles.map((t, i) => row(t, String(i))));
    expect(sorted.map((r) => r.title)).toEqual(expected);
  });
});

describe('searchRows', () => {
  const row = (title: string, id: string, body = '') => noteItem({ ...note(''), id, title, body });
  const sorted = (titles: string[], prefix: string) => sortItems(titles.map((t, i) => row(t, `${prefix}${i}`, `${prefix} text`)));
  // Rows from several sections come as one stable sort of all of them (sections in their order) would give.
  it.each([
    ['equal titles across sections', [['b', 'Apple'], ['apple', 'a'], ['Äpple']]],
    ['one section', [['Zoë', 'zoe', 'Zebra', 'émile', 'Eve']]],
    ['empty sections between', [[], ['c', 'a'], [], ['b', 'B', 'a']]],
    [
      'digits compare one by one',
      [
        ['item 9', 'Item 10'],
        ['ITEM 1', 'item 10'],
      ],
    ],
  ])('%s', (_name, sections) => {
    const items: Record<string, BrowserItem[]> = {};
    sections.forEach((titles, n) => (items[`s${n}`] = sorted(titles, `s${n}-`)));
    const data: DesktopVaultData = { items, failed: {} };
    const expected = sortItems(Object.values(items).flat());
    for (const query of ['', 'text', 's1 TEXT']) {
      const terms = queryTerms(query);
      expect(searchRows(data, terms)).toEqual(expected.filter((r) => matchesQuery(r, query)));
    }
    // Prepared ahead or not, a search answers the same.
    const prepared: DesktopVaultData = { items, failed: {} };
    // Every step of the preparation runs before the search, however slowly the test runs.
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
    try {
      prepareSearch(prepared);
      vi.runAllTimers();
    } finally {
      vi.useRealTimers();
    }
    expect(searchRows(prepared, ['text'])).toEqual(searchRows(data, ['text']));
  });
});

describe('matchesQuery', () => {
  const bank = credentialItem(
    cred({
      label: 'My Bank',
      username: 'ann',
      password: 'hunter2secret',
      url: 'https://login.example.com',
      notes: 'online banking',
      securityQuestions: JSON.stringify([{ question: 'pet', answer: 'rexanswer' }]),
      backupCodes: 'code1234',
      recoveryEmail: 'recover@mail.test',
      recoveryPhone: '5550001',
    }),
  );
  const emergency = emergencyItem(
    card({ fullName: 'Ann', dateOfBirth: '1970-01-01', allergies: 'peanuts', additionalNotes: 'privatenote' }),
  );
  const seed = recordItem(record('seed_phrase', { notes: 'kept in the safe', words: 'apple banana' }, 'Cold wallet'));
  const asset = recordItem(record('asset_location', { where: 'attic', combination: '4711', approxValue: 5000 }, 'Box'));
  const sub = recordItem(record('subscription', { name: 'Stream', credentialId: 'cred-abc-123' }, 'TV'));
  const document = documentItem(doc);
  const message = messageItem(msg({ recipient: 'Sam', openOn: '2040-01-01' }));

  it.each<[string, BrowserItem, string, boolean]>([
    ['terms in any order, any case, extra spaces', bank, '  BANK   login  ', true],
    ['spaces only match everything', bank, '   ', true],
    ['every term must occur', bank, 'bank missing', false],
    ['user name', bank, 'ann', true],
    ['notes', bank, 'banking', true],
    ['password never', bank, 'hunter2', false],
    ['security answer never', bank, 'rexanswer', false],
    ['backup codes never', bank, 'code1234', false],
    ['recovery email never', bank, 'recover@', false],
    ['recovery phone never', bank, '5550001', false],
    ['emergency fixed words', emergency, 'medical', true],
    ['emergency allergies', emergency, 'peanuts', true],
    ['emergency date of birth never', emergency, '1970', false],
    ['emergency notes never', emergency, 'privatenote', false],
    ['seed phrase by its label', seed, 'wallet', true],
    ['seed phrase notes never', seed, 'safe', false],
    ['seed phrase words never', seed, 'banana', false],
    ['asset text field', asset, 'attic', true],
    ['asset masked combination never', asset, '4711', false],
    ['record number value never', asset, '5000', false],
    ['subscription linked password id', sub, 'abc-123', true],
    ['document file name', document, 'passport.pdf', true],
    ['document expiry never', document, '2030', false],
    ['message recipient', message, 'sam', true],
    ['message opening date never', message, '2040', false],
  ])('%s', (_name, item, query, expected) => {
    expect(matchesQuery(item, query)).toBe(expected);
  });
});

describe('saved addresses', () => {
  it.each<[unknown, string | null]>([
    ['example.com', 'https://example.com'],
    ['  example.com/login  ', 'https://example.com/login'],
    ['http://x.example.org', 'http://x.example.org'],
    ['HTTPS://Example.com/a', 'HTTPS://Example.com/a'],
    ['ftp://example.com', null],
    ['tel:+15551234', null],
    ['javascript:alert(1)', null],
    ['example.com:8080?x', null],
    ['example.com:8080', 'https://example.com:8080'],
    ['example.com:8080/a', 'https://example.com:8080/a'],
    ['localhost:8080', 'https://localhost:8080'],
    ['a b.com', null],
    ['', null],
    ['   ', null],
    [undefined, null],
    ['https://', null],
    ['https:///x', null],
    ['https://evil.example\\@good.example.com', null],
    ['https://good.example.com\\.evil.example', null],
    ['good.example.com\\@evil.example', null],
    ['https://exa%6Dple.com/', null],
    ['https://user@example.com/', 'https://user@example.com/'],
    ['https://bücher.de/', 'https://bücher.de/'],
    ['https://[::1]:8080/', 'https://[::1]:8080/'],
  ])('openableUrl(%j) = %j', (text, expected) => expect(openableUrl(text)).toBe(expected));

  it.each<[unknown, string | null]>([
    ['example.com/login', 'example.com'],
    ['http://192.168.1.10/admin', '192.168.1.10'],
    ['https://co.uk', 'co.uk'],
    ['https://bücher.de', 'xn--bcher-kva.de'],
    ['https://a.b.example.co.uk:443/x', 'example.co.uk'],
    ['tel:123', null],
    ['https://evil.example\\@good.example.com', null],
  ])('savedSiteDomain(%j) = %j', (text, expected) => expect(savedSiteDomain(text)).toBe(expected));
});
