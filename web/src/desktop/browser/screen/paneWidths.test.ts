import { describe, expect, it } from 'vitest';
import {
  DETAILS_LEAST,
  DETAILS_MIN,
  fittedPanes,
  LIST_FLOOR,
  paneLayout,
  SIDEBAR_FLOOR,
  type PaneLayout,
  type PaneWidths,
} from './paneWidths';

const START: PaneWidths = { sidebar: 232, list: 340 };

describe('fittedPanes', () => {
  it.each<[string, number, PaneWidths, PaneWidths]>([
    ['a wide window keeps the set widths', 1200, START, START],
    ['exactly room for the details pane keeps them', 232 + 340 + DETAILS_MIN, START, START],
    ['one pixel less: the list gives the pixel', 232 + 340 + DETAILS_MIN - 1, START, { sidebar: 232, list: 339 }],
    ['at 800 the list gives way alone', 800, START, { sidebar: 232, list: 208 }],
    ['the list stops at its floor, then the sidebar gives way', 760, START, { sidebar: 220, list: LIST_FLOOR }],
    ['at 640 both are at their floors', 640, START, { sidebar: SIDEBAR_FLOOR, list: LIST_FLOOR }],
    ['below that neither goes under its floor', 400, START, { sidebar: SIDEBAR_FLOOR, list: LIST_FLOOR }],
    ['a window narrower than the details pane', 200, START, { sidebar: SIDEBAR_FLOOR, list: LIST_FLOOR }],
    ['widths set under the floors are never widened', 640, { sidebar: 150, list: 170 }, { sidebar: 150, list: 170 }],
    ['a list set at its least gives way before a wide sidebar', 900, { sidebar: 320, list: 260 }, { sidebar: 320, list: 220 }],
    ['the widest set widths at 1000', 1000, { sidebar: 320, list: 520 }, { sidebar: 320, list: 320 }],
  ])('%s', (_name, windowWidth, set, expected) => {
    expect(fittedPanes(windowWidth, set)).toEqual(expected);
  });

  it('from 640 up the details pane keeps its least width when the set widths allow it', () => {
    for (let width = 640; width <= 1400; width += 1) {
      const { sidebar, list } = fittedPanes(width, START);
      expect(width - sidebar - list).toBeGreaterThanOrEqual(Math.min(DETAILS_MIN, width - SIDEBAR_FLOOR - LIST_FLOOR));
      expect(sidebar).toBeLessThanOrEqual(START.sidebar);
      expect(list).toBeLessThanOrEqual(START.list);
    }
  });
});

describe('paneLayout', () => {
  it.each<[string, number, PaneWidths, PaneLayout]>([
    ['a wide window: side by side at the set widths', 1200, START, { ...START, stacked: false }],
    ['side by side with the fitted widths', 800, START, { sidebar: 232, list: 208, stacked: false }],
    ['at 640 the details pane still has its least width beside them', 640, START, { sidebar: 180, list: 180, stacked: false }],
    ['one pixel less: the details pane goes under them', 639, START, { sidebar: 180, list: 459, stacked: true }],
    ['at 400 the list takes the rest of the row', 400, START, { sidebar: 180, list: 220, stacked: true }],
    ['narrower than both floors: the sidebar takes half', 300, START, { sidebar: 150, list: 150, stacked: true }],
    ['an odd width leaves the extra pixel to the list', 201, START, { sidebar: 100, list: 101, stacked: true }],
    ['no width at all', 0, START, { sidebar: 0, list: 0, stacked: true }],
    [
      'the widest set widths go under at the same width',
      639,
      { sidebar: 320, list: 520 },
      { sidebar: 180, list: 459, stacked: true },
    ],
  ])('%s', (_name, windowWidth, set, expected) => {
    expect(paneLayout(windowWidth, set)).toEqual(expected);
  });

  it('at every width the details pane has the window width or at least its least width beside the others', () => {
    for (const set of [START, { sidebar: 180, list: 260 }, { sidebar: 320, list: 520 }]) {
      for (let width = 1; width <= 1400; width += 1) {
        const { sidebar, list, stacked } = paneLayout(width, set);
        const details = stacked ? width : width - sidebar - list;
        expect(details).toBeGreaterThanOrEqual(Math.min(width, DETAILS_LEAST));
        expect(sidebar + list).toBeLessThanOrEqual(width);
        expect(Math.min(sidebar, list)).toBeGreaterThanOrEqual(0);
      }
    }
  });
});
