import { useEffect, useRef, useState } from 'preact/hooks';
import { useLatest } from '../../ui/useLatest';
import { holdDesktopAutoLock } from '../session';
import {
  holdsAutoLock,
  initialReceiveState,
  receiveReducer,
  shouldOpenReceived,
  startFailure,
  type ReceiveAction,
  type ReceiveSheetState,
} from './receiveSheetState';
import { cancelReceiving, onReceivingState, openReceivedCopy, startReceiving } from './receiving';

export interface ReceiveFlowOptions {
  locked: boolean;
  onClose: () => void;
}

export interface ReceiveFlow {
  state: ReceiveSheetState;
  close: () => void;
  showCode: () => Promise<void>;
}

/** The host's receive session followed into the reducer, the received copy opened, and the sheet closed on a lock. */
export function useReceiveFlow({ locked, onClose }: ReceiveFlowOptions): ReceiveFlow {
  const [state, setState] = useState<ReceiveSheetState>(initialReceiveState);
  const current = useRef(state);
  const live = useRef(true);
  const ended = useRef(false);
  const closeRef = useLatest(onClose);

  const dispatch = (action: ReceiveAction) => {
    if (!live.current) return;
    current.current = receiveReducer(current.current, action);
    setState(current.current);
  };

  // Before the hand-over the host still holds the session: closing ends it there.
  const endSession = () => {
    if (ended.current || current.current.handedOver) return;
    ended.current = true;
    cancelReceiving().catch(() => undefined);
  };

  const close = () => {
    endSession();
    closeRef.current();
  };

  const showCode = async () => {
    ended.current = false;
    dispatch({ type: 'start' });
    try {
      dispatch({ type: 'started', state: await startReceiving() });
    } catch (e) {
      dispatch({ type: 'startFailed', failure: startFailure(e) });
    }
  };

  useEffect(() => {
    const stop = onReceivingState((payload) => dispatch({ type: 'event', state: payload }));
    return () => {
      stop();
      endSession();
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (!shouldOpenReceived(state)) return;
    dispatch({ type: 'openRequested' });
    openReceivedCopy().then(
      (copy) => dispatch({ type: 'opened', key: copy.key }),
      () => dispatch({ type: 'openFailed' }),
    );
  }, [state]);

  const holding = holdsAutoLock(state.view);
  useEffect(() => (holding ? holdDesktopAutoLock() : undefined), [holding]);

  const wasLocked = useRef(locked);
  useEffect(() => {
    if (locked && !wasLocked.current && !current.current.handedOver) close();
    wasLocked.current = locked;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- acts on the lock turning on, not on each render's close
  }, [locked]);

  return { state, close, showCode };
}
