import { describe, expect, it } from 'vitest';
import { noteItem, recordItem, type BrowserItem, type DesktopVaultData } from '../model';
import {
  clampWidth,
  countedSections,
  failedCount,
  itemCountLine,
  keptSelection,
  listTitle,
  moveSelection,
  visibleRows,
} from './browserState';

const T = '2026-01-01T00:00:00.000Z';
const note = (id: string, title: string, body = ''): BrowserItem =>
  noteItem({ id, vaultId: 'v', title, body, createdAt: T, updatedAt: T });
const pet = (id: string, label: string) =>
  recordItem({ id, vaultId: 'v', kind: 'pet_care', label, data: { animal: 'Dog' }, createdAt: T, updatedAt: T });

const data: DesktopVaultData = {
  items: { notes: [note('n1', 'apple pie'), note('n2', 'Zebra', 'apple')], pet_care: [pet('p1', 'Apple dog')] },
  failed: { notes: 2, subscription: 1 },
};

describe('browser state', () => {
  it('lists core sections always and record sections with rows or failed items', () => {
    expect(countedSections(data).map((s) => [s.id, s.count])).toEqual([
      ['passwords', 0],
      ['documents', 0],
      ['notes', 2],
      ['messages', 0],
      ['emergency', 0],
      ['subscription', 0],
      ['pet_care', 1],
    ]);
  });

  it.each<[string, string, string[], string, number]>([
    ['section rows', 'notes', ['n1', 'n2'], 'Notes', 2],
    ['no entry', 'documents', [], 'Documents', 0],
    ['search across sections, sorted', 'notes', ['p1', 'n1', 'n2'], 'Search results', 0],
  ])('%s', (name, section, ids, title, failed) => {
    const query = name.startsWith('search') ? '  APPLE ' : '';
    expect(visibleRows(data, section, query).map((r) => r.id)).toEqual(ids);
    expect(listTitle(section, query)).toBe(title);
    expect(failedCount(data, section, query)).toBe(failed);
  });

  const rows = [note('a', 'a'), note('b', 'b'), note('c', 'c')];
  it.each<[string | null, 1 | -1, string | null]>([
    [null, 1, 'a'],
    ['a', 1, 'b'],
    ['c', 1, 'c'],
    ['a', -1, 'a'],
    ['b', -1, 'a'],
    ['gone', 1, 'a'],
  ])('move from %s by %d gives %s', (from, step, to) => expect(moveSelection(rows, from, step)).toBe(to));

  it('moves nowhere in an empty list; the selection rule falls back to the first row', () => {
    expect(moveSelection([], 'a', 1)).toBeNull();
    expect(keptSelection(rows, 'b')).toBe('b');
    expect(keptSelection(rows, 'gone')).toBe('a');
    expect(keptSelection([], 'a')).toBeNull();
  });

  it.each<[number, number, number]>([
    [232, 20.4, 252],
    [232, -200, 180],
    [232, 500, 320],
  ])('divider from %d dragged %d gives %d', (start, moved, width) => expect(clampWidth(start, moved, 180, 320)).toBe(width));

  it('counts failed items in words', () => {
    expect(itemCountLine(1, 'X.')).toBe('1 item: X.');
    expect(itemCountLine(3, 'X.')).toBe('3 items: X.');
  });
});
