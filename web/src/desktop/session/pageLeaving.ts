// From the moment the page asks to be replaced after a lock until the new page shows, the old page
// takes no input: what it would take could no longer reach the host.

import { useEffect, useState } from 'preact/hooks';

type LeavingListener = (leaving: boolean) => void;

let leaving = false;
let listeners: LeavingListener[] = [];

export function isPageLeaving(): boolean {
  return leaving;
}

export function setPageLeaving(value: boolean): void {
  if (leaving === value) return;
  leaving = value;
  for (const listener of listeners.slice()) listener(value);
}

export function subscribePageLeaving(listener: LeavingListener): () => void {
  listeners = [...listeners, listener];
  return () => {
    listeners = listeners.filter((l) => l !== listener);
  };
}

export function usePageLeaving(): boolean {
  const [value, setValue] = useState(isPageLeaving);
  useEffect(() => {
    setValue(isPageLeaving());
    return subscribePageLeaving(setValue);
  }, []);
  return value;
}
