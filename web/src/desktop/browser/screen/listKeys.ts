/** The rows a page key moves by: as many as the list shows at once, less one kept in sight. */
export function pageRows(viewHeight: number, rowHeight: number): number {
  return Math.max(1, Math.floor(viewHeight / rowHeight) - 1);
}

/**
 * The position a paging key (PageDown, PageUp, Home, End) moves the selection to in a list of `count`
 * rows, from position `at` (-1 with nothing selected), by pages of `page` rows; null for any other
 * key or an empty list.
 */
export function pagedIndex(key: string, at: number, count: number, page: number): number | null {
  if (count === 0) return null;
  const last = count - 1;
  switch (key) {
    case 'Home':
      return 0;
    case 'End':
      return last;
    case 'PageDown':
      return at < 0 ? 0 : Math.min(last, at + page);
    case 'PageUp':
      return at < 0 ? 0 : Math.max(0, at - page);
    default:
      return null;
  }
}
