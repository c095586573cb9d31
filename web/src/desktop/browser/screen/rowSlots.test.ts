import { describe, expect, it } from 'vitest';
import { rowSlots } from './rowSlots';

const keys = (entries: [string, number][]) => new Map(entries);

describe('row keys of the drawn list', () => {
  it.each<[string, [string, number][], string[], number[], [string, number][]]>([
    [
      'first drawing numbers the rows',
      [],
      ['a', 'b', 'c'],
      [],
      [
        ['a', 0],
        ['b', 1],
        ['c', 2],
      ],
    ],
    [
      'rows still drawn keep their keys',
      [
        ['a', 0],
        ['b', 1],
      ],
      ['b', 'a'],
      [],
      [
        ['b', 1],
        ['a', 0],
      ],
    ],
    [
      'new rows take the keys the gone rows gave up, in order',
      [
        ['a', 0],
        ['b', 1],
        ['c', 2],
      ],
      ['x', 'b', 'y'],
      [],
      [
        ['x', 0],
        ['b', 1],
        ['y', 2],
      ],
    ],
    [
      'more rows than before take fresh keys',
      [['a', 0]],
      ['x', 'y', 'z'],
      [],
      [
        ['x', 0],
        ['y', 1],
        ['z', 2],
      ],
    ],
    [
      'a held key is not handed on',
      [
        ['a', 0],
        ['b', 1],
        ['c', 2],
      ],
      ['x', 'y', 'z'],
      [1],
      [
        ['x', 0],
        ['y', 2],
        ['z', 3],
      ],
    ],
    [
      'a held row still drawn keeps its key',
      [
        ['a', 0],
        ['b', 1],
      ],
      ['b', 'x'],
      [1],
      [
        ['b', 1],
        ['x', 0],
      ],
    ],
    [
      'fresh keys start above every key in use',
      [['a', 5]],
      ['a', 'x'],
      [],
      [
        ['a', 5],
        ['x', 6],
      ],
    ],
    [
      'a row named twice is drawn once',
      [],
      ['a', 'a', 'b'],
      [],
      [
        ['a', 0],
        ['b', 1],
      ],
    ],
    ['nothing drawn', [['a', 0]], [], [], []],
  ])('%s', (_name, previous, rows, held, expected) => {
    const out = rowSlots(keys(previous), rows, new Set(held));
    expect([...out]).toEqual(expected);
    expect(new Set(out.values()).size).toBe(out.size);
  });
});
