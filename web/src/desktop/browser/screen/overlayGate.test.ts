import { expect, test } from 'vitest';
import type { ShortcutAction } from '../shortcuts/shortcuts';
import { browserLayer, commandActs, type BrowserLayer } from './overlayGate';

const ACTIONS: ShortcutAction[] = [
  'search',
  'lock',
  'copyUsername',
  'copyPassword',
  'shortcuts',
  'print',
  'settings',
  'next',
  'previous',
  'open',
  'clearSearch',
];

// The actions that act over each layer; every other one does nothing there.
test.each<[BrowserLayer, ShortcutAction[]]>([
  ['none', ACTIONS],
  ['viewer', ['lock', 'settings', 'clearSearch']],
  ['shortcuts', ['lock', 'shortcuts', 'settings', 'clearSearch']],
  ['print', ['lock']],
])('over %s only %j act', (layer, acting) => {
  expect(ACTIONS.filter((a) => commandActs(a, layer)).sort()).toEqual([...acting].sort());
});

test.each([
  [{ printOpen: false, shortcutsOpen: false, viewerOpen: false }, 'none'],
  [{ printOpen: false, shortcutsOpen: false, viewerOpen: true }, 'viewer'],
  [{ printOpen: false, shortcutsOpen: true, viewerOpen: true }, 'shortcuts'],
  [{ printOpen: true, shortcutsOpen: true, viewerOpen: true }, 'print'],
  [{ printOpen: true, shortcutsOpen: false, viewerOpen: false }, 'print'],
])('%j has %s on top', (open, layer) => {
  expect(browserLayer(open)).toBe(layer);
});
