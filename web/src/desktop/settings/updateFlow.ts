import type { UpdateProblemClass } from '../texts';
import type { UpdateChecks } from './updateChecks';
import type { UpdateCheckResult } from './updater';

export type UpdatePrompt =
  | { kind: 'ask' }
  | { kind: 'available'; version: string }
  | { kind: 'upToDate' }
  | { kind: 'problem'; problem: UpdateProblemClass }
  | { kind: 'installing' };

export interface UpdateState {
  readonly prompt: UpdatePrompt | null;
  readonly checks: UpdateChecks;
}

export type CheckKind = 'quiet' | 'loud';

export type UpdateEvent =
  | { type: 'loaded'; checks: UpdateChecks }
  | { type: 'answer'; value: 'on' | 'off' }
  | { type: 'checkNow' }
  | { type: 'checked'; kind: CheckKind; result: UpdateCheckResult }
  | { type: 'install' }
  | { type: 'installFailed'; problem: UpdateProblemClass }
  | { type: 'dismiss' };

/** What the hook does after a step: store the answer first, then check or install. */
export interface UpdateStep {
  readonly state: UpdateState;
  readonly save?: 'on' | 'off';
  readonly run?: CheckKind | 'install';
}

export const INITIAL_UPDATE_STATE: UpdateState = { prompt: null, checks: null };

export function updateStep(state: UpdateState, event: UpdateEvent): UpdateStep {
  switch (event.type) {
    case 'loaded':
      if (event.checks === null) return { state: { checks: null, prompt: { kind: 'ask' } } };
      return { state: { ...state, checks: event.checks }, run: event.checks === 'on' ? 'quiet' : undefined };
    case 'answer':
      return {
        state: { checks: event.value, prompt: null },
        save: event.value,
        run: event.value === 'on' ? 'quiet' : undefined,
      };
    case 'checkNow':
      return { state, run: 'loud' };
    case 'checked':
      // An installation under way is not replaced by a check that ends after it started.
      if (state.prompt?.kind === 'installing') return { state };
      return { state: { ...state, prompt: promptFor(event.kind, event.result) } };
    case 'install':
      return { state: { ...state, prompt: { kind: 'installing' } }, run: 'install' };
    case 'installFailed':
      return { state: { ...state, prompt: { kind: 'problem', problem: event.problem } } };
    case 'dismiss':
      return { state: { ...state, prompt: null } };
  }
}

function promptFor(kind: CheckKind, result: UpdateCheckResult): UpdatePrompt | null {
  if (result.status === 'available') return { kind: 'available', version: result.version };
  if (kind === 'quiet') return null;
  return result.status === 'none' ? { kind: 'upToDate' } : { kind: 'problem', problem: result.problem };
}
