import { describe, expect, test } from 'vitest';
import { INITIAL_UPDATE_STATE, updateStep, type UpdateEvent, type UpdateState, type UpdateStep } from './updateFlow';

const state = (prompt: UpdateState['prompt'], checks: UpdateState['checks'] = 'on'): UpdateState => ({ prompt, checks });
const available = { status: 'available', version: '1.2.0' } as const;
const none = { status: 'none' } as const;
const offline = { status: 'problem', problem: 'offline' } as const;

// [case, state before, event, step]
const cases: [string, UpdateState, UpdateEvent, UpdateStep][] = [
  ['first start asks', INITIAL_UPDATE_STATE, { type: 'loaded', checks: null }, { state: state({ kind: 'ask' }, null) }],
  [
    '"on" at load checks quietly',
    INITIAL_UPDATE_STATE,
    { type: 'loaded', checks: 'on' },
    { state: state(null, 'on'), run: 'quiet' },
  ],
  ['"off" at load does nothing', INITIAL_UPDATE_STATE, { type: 'loaded', checks: 'off' }, { state: state(null, 'off') }],
  [
    'answering on closes the question, saves, then checks quietly',
    state({ kind: 'ask' }, null),
    { type: 'answer', value: 'on' },
    { state: state(null, 'on'), save: 'on', run: 'quiet' },
  ],
  [
    'answering off saves and checks nothing',
    state({ kind: 'ask' }, null),
    { type: 'answer', value: 'off' },
    { state: state(null, 'off'), save: 'off' },
  ],
  [
    'check now is loud and leaves the prompt until its result',
    state({ kind: 'ask' }, null),
    { type: 'checkNow' },
    { state: state({ kind: 'ask' }, null), run: 'loud' },
  ],
  [
    'a loud check replaces the question with its result',
    state({ kind: 'ask' }, null),
    { type: 'checked', kind: 'loud', result: none },
    { state: state({ kind: 'upToDate' }, null) },
  ],
  [
    'a quiet check offers an update',
    state(null),
    { type: 'checked', kind: 'quiet', result: available },
    { state: state({ kind: 'available', version: '1.2.0' }) },
  ],
  [
    'a loud check offers an update',
    state(null, 'off'),
    { type: 'checked', kind: 'loud', result: available },
    { state: state({ kind: 'available', version: '1.2.0' }, 'off') },
  ],
  [
    'a quiet check that finds nothing shows nothing',
    state(null),
    { type: 'checked', kind: 'quiet', result: none },
    { state: state(null) },
  ],
  ['a quiet check offline is silent', state(null), { type: 'checked', kind: 'quiet', result: offline }, { state: state(null) }],
  [
    'a quiet result arriving last clears what a loud one showed',
    state({ kind: 'upToDate' }),
    { type: 'checked', kind: 'quiet', result: none },
    { state: state(null) },
  ],
  [
    'a loud check offline says so',
    state(null),
    { type: 'checked', kind: 'loud', result: offline },
    { state: state({ kind: 'problem', problem: 'offline' }) },
  ],
  [
    'a loud result arriving last replaces an offer',
    state({ kind: 'available', version: '1.2.0' }),
    { type: 'checked', kind: 'loud', result: none },
    { state: state({ kind: 'upToDate' }) },
  ],
  [
    'install shows installing and installs',
    state({ kind: 'available', version: '1.2.0' }),
    { type: 'install' },
    { state: state({ kind: 'installing' }), run: 'install' },
  ],
  [
    'a check ending during installation does not hide it',
    state({ kind: 'installing' }),
    { type: 'checked', kind: 'quiet', result: none },
    { state: state({ kind: 'installing' }) },
  ],
  [
    'a failed installation shows its class',
    state({ kind: 'installing' }),
    { type: 'installFailed', problem: 'refused' },
    { state: state({ kind: 'problem', problem: 'refused' }) },
  ],
  [
    'not now closes the offer and stores nothing',
    state({ kind: 'available', version: '1.2.0' }),
    { type: 'dismiss' },
    { state: state(null) },
  ],
];

describe('update flow', () => {
  test.each(cases)('%s', (_name, before, event, step) => {
    expect(updateStep(before, event)).toEqual(step);
  });
});
