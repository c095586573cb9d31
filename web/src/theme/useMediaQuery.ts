import { useEffect, useState } from 'preact/hooks';

function queryList(query: string): MediaQueryList | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  try {
    return window.matchMedia(query);
  } catch {
    return null;
  }
}

/** Whether a media query matches, followed live; none while the web view cannot say. */
export function useMediaQuery(query: string, initial: 'now' | 'after-mount' = 'now'): boolean | null {
  const [matches, setMatches] = useState<boolean | null>(() => (initial === 'now' ? (queryList(query)?.matches ?? null) : null));
  useEffect(() => {
    const list = queryList(query);
    if (!list) return;
    setMatches(list.matches);
    const onChange = (e: MediaQueryListEvent) => setMatches(e.matches);
    list.addEventListener('change', onChange);
    return () => list.removeEventListener('change', onChange);
  }, [query]);
  return matches;
}
