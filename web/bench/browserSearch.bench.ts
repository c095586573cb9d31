// Filters 10,000 browser rows as a query is typed one letter at a time and
// prints the slowest keystroke next to the floor: the same terms matched by
// a plain loop over texts that were lower-cased in advance. The goal is one
// frame (16 ms) per keystroke.
//
//   npm run bench -- browserSearch

import { it } from 'vitest';
import {
  credentialItem,
  noteItem,
  recordItem,
  searchText,
  type BrowserItem,
  type DesktopVaultData,
} from '../src/desktop/browser/model';
import { visibleRows } from '../src/desktop/browser/screen/browserState';

const T = '2026-01-01T00:00:00.000Z';
const WORDS = 'alpha bank mail shop cloud home energy water phone train school garden music video club tax'.split(' ');
const word = (n: number) => `${WORDS[n % WORDS.length]} ${WORDS[(n * 7) % WORDS.length]}`;

function vault(rows: number): DesktopVaultData {
  const passwords: BrowserItem[] = [];
  const notes: BrowserItem[] = [];
  const pets: BrowserItem[] = [];
  for (let n = 0; n < rows; n++) {
    if (n % 2 === 0) {
      passwords.push(
        credentialItem({
          id: `c${n}`,
          vaultId: 'v',
          label: `${word(n)} ${n}`,
          category: 'Finance',
          createdAt: T,
          updatedAt: T,
          username: `user${n}@example.org`,
          url: 'https://accounts.example.co.uk/login',
          notes: `note ${n}`,
        }),
      );
    } else if (n % 3 === 0) {
      pets.push(
        recordItem({
          id: `r${n}`,
          vaultId: 'v',
          kind: 'pet_care',
          label: `Pet ${word(n)}`,
          data: { name: 'Rex', animal: 'Dog', routine: 'Walk twice a day' },
          createdAt: T,
          updatedAt: T,
        }),
      );
    } else {
      notes.push(
        noteItem({
          id: `n${n}`,
          vaultId: 'v',
          title: `Note ${word(n)}`,
          body: `${word(n)} `.repeat(20),
          createdAt: T,
          updatedAt: T,
        }),
      );
    }
  }
  return { items: { passwords, notes, pet_care: pets }, failed: {} };
}

function time(run: () => void): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

it('filters 10,000 rows per keystroke', () => {
  const data = vault(10000);
  const query = 'bank example';
  // The search order and texts are built once per load, in idle time after the first rows are drawn
  // (prepareSearch); here the first search builds them, timed apart.
  const first = time(() => visibleRows(data, 'passwords', 'b'));
  const all = Object.values(data.items).flat();
  const texts = all.map((r) => searchText(r));
  let slowest = 0;
  let floor = 0;
  for (let round = 0; round < 5; round++) {
    for (let i = 1; i <= query.length; i++) {
      const typed = query.slice(0, i);
      slowest = Math.max(
        slowest,
        time(() => visibleRows(data, 'passwords', typed)),
      );
      const terms = typed.split(/\s+/).filter((t) => t !== '');
      floor = Math.max(
        floor,
        time(() => texts.filter((t) => terms.every((term) => t.includes(term)))),
      );
    }
  }
  console.log(
    `search over ${all.length} rows: one-time build of order and texts ${first.toFixed(1)} ms; ` +
      `slowest keystroke ${slowest.toFixed(2)} ms (goal 16 ms); floor (plain filter) ${floor.toFixed(2)} ms`,
  );
});
