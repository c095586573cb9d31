import type { ColorSchemePreference } from './tokens';

/**
 * Dark when chosen, or when following a system that is dark; light otherwise,
 * including a system whose scheme is not known.
 */
export function resolveIsDark(preference: ColorSchemePreference, systemIsDark: boolean | null): boolean {
  if (preference === 'dark') return true;
  if (preference === 'light') return false;
  return systemIsDark === true;
}
