// Scheme and host of a saved address, read the way the rest of the page reads them.

export const SCHEME_RE = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//;

export function getScheme(text: string): string | null {
  const m = SCHEME_RE.exec(text);
  return m ? (m[1] as string).toLowerCase() : null;
}

export function isWebUrl(text: string): boolean {
  const scheme = getScheme(text);
  return scheme === null || scheme === 'http' || scheme === 'https';
}

export function extractWebHost(text: string): string {
  let rest = text;
  if (getScheme(rest) !== null) rest = rest.slice(rest.indexOf('://') + 3);
  const cut = rest.search(/[/?#]/);
  if (cut >= 0) rest = rest.slice(0, cut);
  const at = rest.lastIndexOf('@');
  if (at >= 0) rest = rest.slice(at + 1);
  if (rest.startsWith('[')) {
    const close = rest.indexOf(']');
    if (close >= 0) rest = rest.slice(0, close + 1);
  } else {
    const colon = rest.indexOf(':');
    if (colon >= 0) rest = rest.slice(0, colon);
  }
  return rest.toLowerCase();
}
