import { describe, expect, it } from 'vitest';
import { pagedIndex, pageRows } from './listKeys';

describe('paging keys of the list', () => {
  it.each<[string, number, number, number, number | null]>([
    ['PageDown', 0, 100, 10, 10],
    ['PageDown', 95, 100, 10, 99],
    ['PageDown', 99, 100, 10, 99],
    ['PageDown', -1, 100, 10, 0],
    ['PageUp', 50, 100, 10, 40],
    ['PageUp', 4, 100, 10, 0],
    ['PageUp', -1, 100, 10, 0],
    ['Home', 50, 100, 10, 0],
    ['End', 50, 100, 10, 99],
    ['End', -1, 1, 10, 0],
    ['PageDown', 0, 0, 10, null],
    ['Home', -1, 0, 10, null],
    ['ArrowDown', 3, 100, 10, null],
    ['a', 3, 100, 10, null],
  ])('%s from %d of %d rows, %d a page, gives %s', (key, at, count, page, to) =>
    expect(pagedIndex(key, at, count, page)).toBe(to),
  );

  it.each<[number, number, number]>([
    [640, 32, 19],
    [650, 32, 19],
    [64, 32, 1],
    [20, 32, 1],
    [0, 32, 1],
  ])('a view %d high with rows of %d pages by %d', (height, row, page) => expect(pageRows(height, row)).toBe(page));
});
