// From the moment the page asks to be replaced after a lock until the new page shows, the old page
// takes no input: what it would take could no longer reach the host.

import { useEffect, useState } from 'preact/hooks';
import { watched } from '../../lib/watched';

const leaving = watched(false);

export const isPageLeaving = (): boolean => leaving.get();

export function setPageLeaving(value: boolean): void {
  if (leaving.get() !== value) leaving.set(value);
}

export function usePageLeaving(): boolean {
  const [value, setValue] = useState(isPageLeaving);
  useEffect(() => {
    setValue(isPageLeaving());
    return leaving.subscribe(setValue);
  }, []);
  return value;
}
