import type { BrowserItem, DesktopVaultData } from './rows';
import { compareTitles, searchText } from './search';

/** Every row of a load in search order, with the search texts made so far (same positions). */
interface SearchIndex {
  rows: BrowserItem[];
  texts: string[];
}

// Rows are immutable once loaded, so a load's index is built once.
const indexes = new WeakMap<DesktopVaultData, SearchIndex>();

// Two lists sorted by title into one; on equal titles the first list's rows come first, so merging the
// sections one after another gives what one stable sort of all their rows would give.
function merge(left: readonly BrowserItem[], right: readonly BrowserItem[]): BrowserItem[] {
  const out = new Array<BrowserItem>(left.length + right.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < left.length && j < right.length) {
    out[k++] = compareTitles(left[i]!, right[j]!) <= 0 ? left[i++]! : right[j++]!;
  }
  while (i < left.length) out[k++] = left[i++]!;
  while (j < right.length) out[k++] = right[j++]!;
  return out;
}

function indexOf(data: DesktopVaultData): SearchIndex {
  let index = indexes.get(data);
  if (!index) {
    // Each section is sorted already: merging costs far fewer comparisons than sorting all rows again.
    const rows = Object.values(data.items).reduce<BrowserItem[]>((all, section) => merge(all, section), []);
    index = { rows, texts: [] };
    indexes.set(data, index);
  }
  return index;
}

function addTexts(index: SearchIndex, upTo: number): void {
  const end = Math.min(upTo, index.rows.length);
  for (let i = index.texts.length; i < end; i++) index.texts.push(searchText(index.rows[i]!));
}

/** The rows of the load that match every term, in search order. */
export function searchRows(data: DesktopVaultData, terms: readonly string[]): BrowserItem[] {
  const index = indexOf(data);
  addTexts(index, index.rows.length);
  if (terms.length === 0) return index.rows.slice();
  const out: BrowserItem[] = [];
  const { rows, texts } = index;
  outer: for (let i = 0; i < texts.length; i++) {
    const text = texts[i]!;
    for (const term of terms) if (!text.includes(term)) continue outer;
    out.push(rows[i]!);
  }
  return out;
}

const SLICE_ROWS = 1000;

/**
 * Builds the load's search order and search texts in short slices between other work, so that no
 * keystroke pays for them; a search that comes first builds the rest itself. Answers a stop.
 */
export function prepareSearch(data: DesktopVaultData): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    const index = indexOf(data);
    addTexts(index, index.texts.length + SLICE_ROWS);
    if (index.texts.length < index.rows.length) timer = setTimeout(step);
  };
  // From the frame after the rows arrived, so their drawing comes first.
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(step);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
