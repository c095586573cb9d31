import { describe, expect, it } from 'vitest';
import type { MergeResult, SyncOutcome } from './sessionTypes';
import { SyncTally } from './syncTally';

type Merge = [counts: Partial<MergeResult>, skipped: number, changed: unknown];

const result = (counts: Partial<MergeResult>): MergeResult => ({
  applied: 0,
  restamped: 0,
  sameContent: 0,
  conflictCopies: 0,
  waiting: 0,
  failedPeers: [],
  ...counts,
});

describe('the tally of a sync', () => {
  const cases: [string, Merge[], Omit<SyncOutcome, 'peerName'>][] = [
    ['nothing pushed', [], { applied: 0, conflictCopies: 0, waiting: 0 }],
    [
      'records already the same are not counted as applied',
      [[{ applied: 5, sameContent: 2 }, 0, null]],
      { applied: 3, conflictCopies: 0, waiting: 0 },
    ],
    [
      'unreadable records wait beside those the merge left',
      [[{ waiting: 2 }, 3, null]],
      { applied: 0, conflictCopies: 0, waiting: 5 },
    ],
    [
      'applied and conflict copies add up over pushes; what waits is what the last push left',
      [
        [{ applied: 4, conflictCopies: 1, waiting: 6 }, 1, null],
        [{ applied: 2, conflictCopies: 2, waiting: 1 }, 0, null],
      ],
      { applied: 6, conflictCopies: 3, waiting: 1 },
    ],
    [
      'a password change stays when a later push shows none',
      [
        [{}, 0, { changed: 1 }],
        [{}, 0, null],
        [{}, 0, undefined],
      ],
      { applied: 0, conflictCopies: 0, waiting: 0, passwordChanged: { changed: 1 } },
    ],
    [
      'the latest password change wins',
      [
        [{}, 0, 'first'],
        [{}, 0, 'second'],
      ],
      { applied: 0, conflictCopies: 0, waiting: 0, passwordChanged: 'second' },
    ],
  ];
  it.each(cases)('%s', (_n, merges, outcome) => {
    const tally = new SyncTally();
    for (const [counts, skipped, changed] of merges) tally.merged(result(counts), skipped, changed);
    expect(tally.outcome('Phone')).toStrictEqual({ peerName: 'Phone', ...outcome });
  });
});
