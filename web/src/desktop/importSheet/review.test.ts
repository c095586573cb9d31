import { describe, expect, it } from 'vitest';
import type { ImportCheck, ImportTarget } from '../../backup/importFlow';
import { review, type CopyDetails, type Review } from './review';

type Ready = Extract<ImportCheck, { status: 'ready' }>;
const home = { id: 'v-home', name: 'Home' };
const work = { id: 'v-work', name: 'Work' };
const MADE = '2026-05-10T09:00:00.000Z';
const EARLIER = '2026-05-01T09:00:00.000Z';
const LATER = '2026-05-20T09:00:00.000Z';

const replacing = (desktopItems: number, copy: string | null = EARLIER): Ready => ({
  status: 'ready',
  target: { kind: 'replace', vault: home },
  choices: [],
  desktopItems,
  desktopBackupCreatedAt: copy,
});
const adding: Ready = { status: 'ready', target: { kind: 'add' }, choices: [], desktopItems: null, desktopBackupCreatedAt: null };
const unnamed: Ready = { status: 'ready', target: null, choices: [home, work], desktopItems: null, desktopBackupCreatedAt: null };
const replaceWork: ImportTarget = { kind: 'replace', vault: work };
const details = (desktopItems: number, at: string | null = EARLIER): CopyDetails => ({
  desktopItems,
  desktopBackupCreatedAt: at,
});

interface Case {
  name: string;
  check: Ready;
  n: number;
  target?: ImportTarget | null;
  details?: CopyDetails | null;
  typed?: string;
  expected: Partial<Review>;
}

const cases: Case[] = [
  {
    name: 'a newer backup of the same size replaces without questions',
    check: replacing(10),
    n: 10,
    expected: {
      older: false,
      shrink: false,
      fewer: 0,
      canImport: true,
      copyTime: EARLIER,
      counts: { kind: 'counts', n: 10, m: 10 },
    },
  },
  {
    name: '9 against 10 shows one fewer and needs no word',
    check: replacing(10),
    n: 9,
    expected: { fewer: 1, shrink: false, canImport: true },
  },
  {
    name: '8 against 10 is not yet a shrink',
    check: replacing(10),
    n: 8,
    expected: { fewer: 2, shrink: false, canImport: true },
  },
  { name: '7 against 10 needs the word', check: replacing(10), n: 7, expected: { shrink: true, fewer: 0, canImport: false } },
  { name: 'IMPORT typed enables it', check: replacing(10), n: 7, typed: 'IMPORT', expected: { shrink: true, canImport: true } },
  { name: 'spaces around the word count', check: replacing(10), n: 7, typed: '  IMPORT \t', expected: { canImport: true } },
  { name: 'the word in small letters does not', check: replacing(10), n: 7, typed: 'import', expected: { canImport: false } },
  { name: 'a longer word does not', check: replacing(10), n: 7, typed: 'IMPORTS', expected: { canImport: false } },
  {
    name: 'a copy below ten items never asks',
    check: replacing(9),
    n: 1,
    expected: { shrink: false, fewer: 8, canImport: true },
  },
  {
    name: 'an empty backup against ten items asks',
    check: replacing(10),
    n: 0,
    expected: { shrink: true, counts: { kind: 'counts', n: 0, m: 10 } },
  },
  {
    name: 'more items than the copy is plain',
    check: replacing(10),
    n: 12,
    expected: { fewer: 0, shrink: false, canImport: true },
  },
  {
    name: 'a copy with no recorded backup time shows no copy line',
    check: replacing(10, null),
    n: 10,
    expected: { copyTime: null, older: false, canImport: true },
  },
  {
    name: 'adding counts nothing on this computer',
    check: adding,
    n: 3,
    expected: {
      desktopItems: null,
      copyTime: null,
      fewer: 0,
      shrink: false,
      canImport: true,
      counts: { kind: 'countsNew', n: 3 },
    },
  },
  {
    name: 'a backup that names no vault waits for a choice',
    check: unnamed,
    n: 5,
    expected: { canImport: false, counts: { kind: 'backupHas', n: 5 } },
  },
  { name: 'choosing to add it enables Import', check: unnamed, n: 5, target: { kind: 'add' }, expected: { canImport: true } },
  {
    name: 'choosing a vault to replace waits for its details',
    check: unnamed,
    n: 5,
    target: replaceWork,
    expected: { canImport: false, desktopItems: null, counts: { kind: 'backupHas', n: 5 } },
  },
  {
    name: 'with the details loaded the choice is reviewed like a replace',
    check: unnamed,
    n: 5,
    target: replaceWork,
    details: details(6),
    expected: { canImport: true, fewer: 1, copyTime: EARLIER, counts: { kind: 'counts', n: 5, m: 6 } },
  },
  {
    name: 'a chosen vault whose copy came from a newer backup blocks',
    check: unnamed,
    n: 5,
    target: replaceWork,
    details: details(5, LATER),
    expected: { older: true, canImport: false, copyTime: LATER },
  },
  {
    name: 'older blocks even a shrink typed through, and hides the shrink and fewer lines',
    check: unnamed,
    n: 2,
    target: replaceWork,
    details: details(20, LATER),
    typed: 'IMPORT',
    expected: { older: true, shrink: false, fewer: 0, canImport: false },
  },
  {
    name: 'details are ignored when adding',
    check: unnamed,
    n: 2,
    target: { kind: 'add' },
    details: details(20, LATER),
    expected: { older: false, shrink: false, desktopItems: null, copyTime: null, canImport: true },
  },
];

describe('review', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const result = review({
      check: c.check,
      backupItems: c.n,
      createdAt: MADE,
      target: c.target === undefined ? c.check.target : c.target,
      details: c.details ?? null,
      typed: c.typed ?? '',
    });
    expect(result).toMatchObject(c.expected);
  });
});
