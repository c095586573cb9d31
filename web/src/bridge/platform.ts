// The page is built only for the desktop: every decision that asks takes the desktop branch.
export function isDesktop(): boolean {
  return true;
}

export function isWebBuild(): boolean {
  return true;
}
