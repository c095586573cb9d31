import { expect, test } from 'vitest';
import { tabStop, topmostIndex, type LayerPlace } from './modalOrder';

test.each<[string, LayerPlace[], number]>([
  ['nothing open', [], -1],
  ['one overlay', [{ level: 20, order: 0 }], 0],
  [
    'a sheet opened over the viewer',
    [
      { level: 20, order: 0 },
      { level: 30, order: 1 },
    ],
    1,
  ],
  // The settings sheet opened while the import sheet is open is drawn beneath it.
  [
    'settings opened beneath an import sheet',
    [
      { level: 35, order: 1 },
      { level: 30, order: 0 },
    ],
    0,
  ],
  // The print question in the main content and a message after it, at one level: the later one.
  [
    'two dialogs of one level',
    [
      { level: 40, order: 1 },
      { level: 40, order: 0 },
    ],
    0,
  ],
  [
    'a dialog of the content over a later sheet',
    [
      { level: 40, order: 0 },
      { level: 35, order: 1 },
    ],
    0,
  ],
])('%s: the top is %#', (_name, layers, top) => {
  expect(topmostIndex(layers)).toBe(top);
});

test.each<[number, number, boolean, number]>([
  // count, from, backwards, to
  [3, 0, false, 1],
  [3, 2, false, 0],
  [3, 0, true, 2],
  [3, 1, true, 0],
  [3, -1, false, 0],
  [3, -1, true, 2],
  [3, 7, false, 0],
  [1, 0, false, 0],
  [1, 0, true, 0],
  [0, -1, false, -1],
  [0, -1, true, -1],
])('of %i stops, Tab from %i (backwards: %s) goes to %i', (count, from, backwards, to) => {
  expect(tabStop(count, from, backwards)).toBe(to);
});
