/** True on a Mac: the web view's platform name says so, or its user agent does. */
export function isMacPlatform(nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator): boolean {
  if (!nav) return false;
  return /mac/i.test(nav.platform ?? '') || (nav.userAgent ?? '').includes('Mac OS X');
}
