import { describe, expect, it } from 'vitest';
import { DETAILS_MIN, fittedPanes, LIST_FLOOR, SIDEBAR_FLOOR, type PaneWidths } from './paneWidths';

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
