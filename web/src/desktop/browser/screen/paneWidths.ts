// How wide the sidebar and the list are drawn in a window of a given width. The widths the
// user set are kept as they are; only what is drawn gives way when the window is narrow.

/** The least width at which the details pane reads well. */
export const DETAILS_MIN = 360;
/** Narrower than this beside the list, the details pane moves under the sidebar and the list. */
export const DETAILS_LEAST = 280;
/** The narrowest the list is drawn: a title and a cut subtitle side by side. */
export const LIST_FLOOR = 180;
/** The narrowest the sidebar is drawn: a section's title whole beside its count. */
export const SIDEBAR_FLOOR = 180;

export interface PaneWidths {
  sidebar: number;
  list: number;
}

export interface PaneLayout extends PaneWidths {
  /** The sidebar and the list share one row above the details pane, which has the window's width. */
  stacked: boolean;
}

/**
 * The set widths while the details pane keeps its least width beside them; in a narrower window
 * the list gives way first, then the sidebar, each down to its floor (never wider than set).
 */
export function fittedPanes(windowWidth: number, set: PaneWidths): PaneWidths {
  let over = set.sidebar + set.list - Math.max(0, windowWidth - DETAILS_MIN);
  if (over <= 0) return set;
  const listCut = Math.min(over, Math.max(0, set.list - LIST_FLOOR));
  over -= listCut;
  const sidebarCut = Math.min(over, Math.max(0, set.sidebar - SIDEBAR_FLOOR));
  return { sidebar: set.sidebar - sidebarCut, list: set.list - listCut };
}

/**
 * The panes side by side while the details pane keeps DETAILS_LEAST beside the other two at their
 * fitted widths; in a narrower window the details pane goes under them, and the list takes what the
 * sidebar leaves of the row (the sidebar never more than half of it).
 */
export function paneLayout(windowWidth: number, set: PaneWidths): PaneLayout {
  const beside = fittedPanes(windowWidth, set);
  if (windowWidth - beside.sidebar - beside.list >= DETAILS_LEAST) return { ...beside, stacked: false };
  const width = Math.max(0, Math.floor(windowWidth));
  const sidebar = Math.min(beside.sidebar, Math.floor(width / 2));
  return { sidebar, list: width - sidebar, stacked: true };
}
