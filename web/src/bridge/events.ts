import { hostBridge } from '../host';

/**
 * Subscribes to a host event. Answers the dispose operation at once; disposing
 * before the shell confirmed the subscription ends it when the confirmation
 * arrives. A failed subscription is ignored: the caller simply hears nothing.
 */
export function subscribe<T>(event: string, handler: (payload: T) => void): () => void {
  let disposed = false;
  let unlisten: (() => void) | null = null;
  const stop = (fn: () => void) => {
    try {
      fn();
    } catch {
      // Nothing to undo: the subscription is gone either way.
    }
  };
  try {
    hostBridge()
      .listen(event, (e) => {
        if (!disposed) handler(e.payload as T);
      })
      .then(
        (fn) => {
          if (disposed) stop(fn);
          else unlisten = fn;
        },
        () => undefined,
      );
  } catch {
    // No bridge: no events.
  }
  return () => {
    if (disposed) return;
    disposed = true;
    if (unlisten) stop(unlisten);
  };
}
