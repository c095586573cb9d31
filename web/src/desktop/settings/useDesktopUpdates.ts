import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useLatest } from '../../ui/useLatest';
import type { UpdateProblemClass } from '../texts';
import { loadUpdateChecks, saveUpdateChecks, type UpdateChecks } from './updateChecks';
import { INITIAL_UPDATE_STATE, updateStep, type UpdateEvent, type UpdatePrompt, type UpdateState } from './updateFlow';
import { checkForUpdate, installUpdate, type UpdateCheckResult } from './updater';

export interface UpdateOperations {
  check: () => Promise<UpdateCheckResult>;
  install: () => Promise<UpdateProblemClass | null>;
  load: () => UpdateChecks | Promise<UpdateChecks>;
  save: (value: 'on' | 'off') => void | Promise<void>;
}

export interface DesktopUpdates {
  prompt: UpdatePrompt | null;
  checks: UpdateChecks;
  answer: (value: 'on' | 'off') => void;
  checkNow: () => void;
  install: () => void;
  dismiss: () => void;
}

const DEFAULT_OPERATIONS: UpdateOperations = {
  check: checkForUpdate,
  install: installUpdate,
  load: loadUpdateChecks,
  save: saveUpdateChecks,
};

/** The update question, checks and installation; results land in the order they arrive. */
export function useDesktopUpdates(operations: Partial<UpdateOperations> = {}): DesktopUpdates {
  const ops = useLatest<UpdateOperations>({ ...DEFAULT_OPERATIONS, ...operations });
  const [state, setState] = useState<UpdateState>(INITIAL_UPDATE_STATE);
  const current = useRef(state);
  const live = useRef(true);

  const send = useCallback(
    (event: UpdateEvent) => {
      if (!live.current) return;
      const step = updateStep(current.current, event);
      current.current = step.state;
      setState(step.state);
      void (async () => {
        if (step.save) {
          try {
            await ops.current.save(step.save);
          } catch {
            // A setting that cannot be stored is asked again at the next start.
          }
        }
        if (step.run === 'quiet' || step.run === 'loud') {
          const kind = step.run;
          const result = await ops.current.check().catch((): UpdateCheckResult => ({ status: 'problem', problem: 'failed' }));
          send({ type: 'checked', kind, result });
        } else if (step.run === 'install') {
          const problem = await ops.current.install().catch((): UpdateProblemClass => 'failed');
          if (problem !== null) send({ type: 'installFailed', problem });
        }
      })();
    },
    [ops],
  );

  // Before the first frame: the first-start question comes with the first screen, not a frame after it.
  useLayoutEffect(() => {
    live.current = true;
    Promise.resolve()
      .then(() => ops.current.load())
      .then(
        (checks) => send({ type: 'loaded', checks }),
        () => send({ type: 'loaded', checks: 'off' }),
      );
    return () => {
      live.current = false;
    };
  }, [send, ops]);

  return {
    prompt: state.prompt,
    checks: state.checks,
    answer: useCallback((value: 'on' | 'off') => send({ type: 'answer', value }), [send]),
    checkNow: useCallback(() => send({ type: 'checkNow' }), [send]),
    install: useCallback(() => send({ type: 'install' }), [send]),
    dismiss: useCallback(() => send({ type: 'dismiss' }), [send]),
  };
}
