// A value of the page's that parts of it follow: read at any time, and told of each change.

export interface Watched<T> {
  get(): T;
  set(value: T): void;
  /** Calls `listener` with each value set from now on; answers its removal. */
  subscribe(listener: (value: T) => void): () => void;
}

export function watched<T>(initial: T): Watched<T> {
  let current = initial;
  let listeners: ((value: T) => void)[] = [];
  return {
    get: () => current,
    set(value) {
      current = value;
      for (const listener of listeners.slice()) listener(value);
    },
    subscribe(listener) {
      listeners = [...listeners, listener];
      return () => {
        listeners = listeners.filter((l) => l !== listener);
      };
    },
  };
}
