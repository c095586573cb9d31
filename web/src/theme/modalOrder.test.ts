import { expect, test } from 'vitest';
import { tabMove, tabStop, topmostIndex, type LayerPlace, type StopKind, type TabMove } from './modalOrder';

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

const C = 'control' as const;
const P = 'player' as const;

test.each<[string, StopKind[], number, boolean, TabMove]>([
  ['between controls', [C, C, C], 0, false, { move: 'native' }],
  ['from the last control', [C, C, C], 2, false, { move: 'focus', stop: 0 }],
  ['back from the first control', [C, C, C], 0, true, { move: 'focus', stop: 2 }],
  ['from outside', [C, C, C], -1, false, { move: 'focus', stop: 0 }],
  ['back from outside', [C, C, C], -1, true, { move: 'focus', stop: 2 }],
  // The viewer's audio player after its Close button: the browser goes into the player and round its controls,
  // and only where they end does the focus come round to Close.
  ['from Close into the player', [C, P], 0, false, { move: 'native' }],
  ['from the player at the end', [C, P], 1, false, { move: 'guarded', stop: 0 }],
  ['back through the player', [C, P], 1, true, { move: 'native' }],
  ['back from Close round into the player', [C, P], 0, true, { move: 'enter', stop: 1 }],
  ['back from a player at the start', [P, C], 0, true, { move: 'guarded', stop: 1 }],
  ['from the last control round into a player', [P, C], 1, false, { move: 'enter', stop: 0 }],
  ['from a player between controls', [C, P, C], 1, false, { move: 'native' }],
  ['back from a player between controls', [C, P, C], 1, true, { move: 'native' }],
  ['from a lone player', [P], 0, false, { move: 'guarded', stop: 0 }],
  ['back from a lone player', [P], 0, true, { move: 'guarded', stop: 0 }],
  ['from outside into a player', [P, C], -1, false, { move: 'enter', stop: 0 }],
  ['no stops', [], -1, false, { move: 'none' }],
  ['no stops, back', [], -1, true, { move: 'none' }],
])('%s: %j from %i (backwards: %s) moves %j', (_name, stops, from, backwards, move) => {
  expect(tabMove(stops, from, backwards)).toEqual(move);
});
