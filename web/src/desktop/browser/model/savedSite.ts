import { extractWebHost, getScheme, registrableDomain, SCHEME_RE } from '../../../lib/domains';

const SCHEME_LIKE = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const HOST_WITH_PORT = /^(localhost|[^:/]*\.[^:/]*):\d+(\/|$)/i;

// The web view must reach the very host that the saved-site line names; a text it
// would read differently (a backslash, percent escapes in the host) is not opened.
function webViewReadsSameHost(address: string): boolean {
  if (address.includes('\\')) return false;
  let parsed: URL;
  try {
    parsed = new URL(address);
  } catch {
    return false;
  }
  const ours = extractWebHost(address);
  const ascii = registrableDomain(ours).host || ours;
  const theirs = parsed.hostname.endsWith('.') ? parsed.hostname.slice(0, -1) : parsed.hostname;
  const mine = ascii.endsWith('.') ? ascii.slice(0, -1) : ascii;
  return theirs === mine;
}

function candidate(text: string): string | null {
  if (SCHEME_RE.test(text)) {
    const scheme = getScheme(text);
    if (scheme !== 'http' && scheme !== 'https') return null;
    return extractWebHost(text) === '' ? null : text;
  }
  if (SCHEME_LIKE.test(text) && !HOST_WITH_PORT.test(text)) return null;
  return extractWebHost(text) === '' ? null : `https://${text}`;
}

export function openableUrl(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (trimmed === '' || /\s/.test(trimmed)) return null;
  const address = candidate(trimmed);
  if (address === null || !webViewReadsSameHost(address)) return null;
  return address;
}

export function savedSiteDomain(text: unknown): string | null {
  const address = openableUrl(text);
  if (address === null) return null;
  const info = registrableDomain(extractWebHost(address));
  return info.etld1 ?? (info.host !== '' ? info.host : null);
}

/** Builds the public-suffix table that reading a saved site's domain needs, so no later reading waits for it. */
export function prepareSavedSites(): void {
  registrableDomain('example.com');
}
