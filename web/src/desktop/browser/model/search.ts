import type { BrowserItem } from './rows';
import { RECORD_KIND_CONFIG } from './sections';

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

export function compareTitles(a: BrowserItem, b: BrowserItem): number {
  return collator.compare(a.title, b.title);
}

export function sortItems(items: readonly BrowserItem[]): BrowserItem[] {
  // Array sort is stable: equal titles keep the repository's order.
  return [...items].sort(compareTitles);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

// Only values a user would look a row up by; secrets never enter a search text.
function searchValues(item: BrowserItem): string[] {
  switch (item.section) {
    case 'passwords':
      return [item.data.username, item.data.url, item.data.category, item.data.notes].map(text);
    case 'documents':
      return [item.data.fileName, item.data.category, item.data.notes].map(text);
    case 'notes':
      return [item.data.body, item.data.category].map(text);
    case 'messages':
      return [item.data.recipient, item.data.category, item.data.notes].map(text);
    case 'emergency':
      return ['emergency card medical', ...[item.data.allergies, item.data.medications, item.data.medicalConditions].map(text)];
    case 'seed_phrase':
      return [];
    default: {
      const config = RECORD_KIND_CONFIG[item.section];
      if (!config) return [];
      const data = item.data.data ?? {};
      return config.fields
        .filter((field) => field.type !== 'masked' && typeof data[field.key] === 'string')
        .map((field) => data[field.key] as string);
    }
  }
}

// Rows are immutable once loaded, so each search text is built once per row.
const searchTexts = new WeakMap<BrowserItem, string>();

export function searchText(item: BrowserItem): string {
  let found = searchTexts.get(item);
  if (found === undefined) {
    found = [item.title, item.subtitle, ...searchValues(item)].join('\n').toLowerCase();
    searchTexts.set(item, found);
  }
  return found;
}

export function queryTerms(query: string): string[] {
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter((t) => t !== '');
}

/** As matchesQuery, for terms already split (so a search splits its query once, not once per row). */
export function matchesTerms(item: BrowserItem, terms: readonly string[]): boolean {
  if (terms.length === 0) return true;
  const haystack = searchText(item);
  for (const term of terms) if (!haystack.includes(term)) return false;
  return true;
}

export function matchesQuery(item: BrowserItem, query: string): boolean {
  return matchesTerms(item, queryTerms(query));
}
