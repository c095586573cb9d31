// A component whose code is a separate piece of the page, loaded when it is
// first shown or asked for ahead of that, so the first screen does not wait
// for the parsing of screens it does not show.

import type { ComponentType, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export interface LazyComponent<P> {
  (props: P): JSX.Element | null;
  /** Starts loading the code; answers the component once it is there. */
  preload(): Promise<ComponentType<P>>;
}

export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): LazyComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let failure: { error: unknown } | null = null;
  let loading: Promise<ComponentType<P>> | null = null;

  const preload = (): Promise<ComponentType<P>> => {
    loading ??= load().then(
      (component) => {
        loaded = component;
        return component;
      },
      (error: unknown) => {
        failure = { error };
        throw error;
      },
    );
    return loading;
  };

  function Lazy(props: P): JSX.Element | null {
    const [, setArrived] = useState(0);
    // What this render drew decides whether to wait, not what is there by the time the effect runs:
    // code that settled in between would otherwise never be drawn.
    const drewNothing = loaded === null && failure === null;
    useEffect(() => {
      if (!drewNothing) return;
      let live = true;
      const arrived = () => {
        if (live) setArrived((n) => n + 1);
      };
      // Settled code answers at once, so a render that missed it draws again.
      preload().then(arrived, arrived);
      return () => {
        live = false;
      };
    }, [drewNothing]);
    // Code that cannot load is a broken page: the error screen takes over.
    if (failure !== null) throw failure.error;
    if (loaded === null) return null;
    const Loaded = loaded;
    return <Loaded {...props} />;
  }

  return Object.assign(Lazy, { preload });
}
