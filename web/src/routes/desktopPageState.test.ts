import { describe, expect, it } from 'vitest';
import type { PickedFileInfo } from '../bridge/fileLayer';
import {
  desktopPageReducer,
  isCovered,
  mainContent,
  PAGE_MENU,
  routeFixup,
  START_STATE,
  type DesktopPageAction,
  type DesktopPageState,
  type SessionView,
} from './desktopPageState';

const file: PickedFileInfo = { name: 'Family.corvinhall', folder: 'Downloads', size: 4096 };
const other: PickedFileInfo = { name: 'Newer.corvinhall', folder: 'Desktop', size: 8192 };
const SHEETS = { hasImportSheet: true, hasReceiveSheet: true };
const NO_VAULT: SessionView = { noVault: true, isLocked: true, ...SHEETS };
const LOCKED: SessionView = { noVault: false, isLocked: true, ...SHEETS };
const UNLOCKED: SessionView = { noVault: false, isLocked: false, ...SHEETS };
const BARE = { hasImportSheet: false, hasReceiveSheet: false };
const state = (changes: Partial<DesktopPageState> = {}): DesktopPageState => ({ ...START_STATE, ...changes });

describe('request routing', () => {
  const cases: [string, DesktopPageState, DesktopPageAction, DesktopPageState][] = [
    // Import requests: dropped, second-launch or menu.
    [
      'a file with no vault becomes the dropped file',
      state(),
      { type: 'import', file, session: NO_VAULT },
      state({ droppedFile: file }),
    ],
    [
      'a second file with no vault replaces the first',
      state({ droppedFile: file }),
      { type: 'import', file: other, session: NO_VAULT },
      state({ droppedFile: other }),
    ],
    ['the menu import with no vault does nothing', state(), { type: 'import', file: null, session: NO_VAULT }, state()],
    [
      'a file while locked asks to unlock first',
      state(),
      { type: 'import', file, session: LOCKED },
      state({ message: { kind: 'unlockFirstToImport' } }),
    ],
    [
      'the menu import while locked asks to unlock first',
      state(),
      { type: 'import', file: null, session: LOCKED },
      state({ message: { kind: 'unlockFirstToImport' } }),
    ],
    [
      'a file while locked with the import sheet open restarts the sheet',
      state({ importRequest: { file } }),
      { type: 'import', file: other, session: LOCKED },
      state({ importRequest: { file: other } }),
    ],
    [
      'a file while the receive sheet is open is ignored',
      state({ receiveOpen: true }),
      { type: 'import', file, session: UNLOCKED },
      state({ receiveOpen: true }),
    ],
    [
      'a file while unlocked opens the import sheet and closes settings',
      state({ settingsOpen: true }),
      { type: 'import', file, session: UNLOCKED },
      state({ importRequest: { file } }),
    ],
    [
      'the menu import while unlocked opens the sheet to choose a file',
      state(),
      { type: 'import', file: null, session: UNLOCKED },
      state({ importRequest: { file: null } }),
    ],
    [
      'a file with the import sheet open hands it the new file',
      state({ importRequest: { file: null } }),
      { type: 'import', file, session: UNLOCKED },
      state({ importRequest: { file } }),
    ],
    // Host files: accepted or refused.
    [
      'an accepted host file while locked asks to unlock first',
      state(),
      { type: 'hostFile', file, refusal: null, session: LOCKED },
      state({ message: { kind: 'unlockFirstToImport' } }),
    ],
    [
      'an accepted host file with no vault goes to setup',
      state(),
      { type: 'hostFile', file, refusal: null, session: NO_VAULT },
      state({ droppedFile: file }),
    ],
    [
      'a refused host file shows the host text',
      state(),
      { type: 'hostFile', file: null, refusal: 'Drop one .corvinhall file at a time.', session: UNLOCKED },
      state({ message: { kind: 'hostText', text: 'Drop one .corvinhall file at a time.' } }),
    ],
    [
      'a refused host file shows over setup too',
      state(),
      { type: 'hostFile', file: null, refusal: 'Choose the .corvinhall file you made on your phone.', session: NO_VAULT },
      state({ message: { kind: 'hostText', text: 'Choose the .corvinhall file you made on your phone.' } }),
    ],
    // Receive requests.
    [
      'receive with the import sheet open does nothing',
      state({ importRequest: { file } }),
      { type: 'receive', session: UNLOCKED },
      state({ importRequest: { file } }),
    ],
    [
      'receive with the receive sheet open does nothing',
      state({ receiveOpen: true }),
      { type: 'receive', session: UNLOCKED },
      state({ receiveOpen: true }),
    ],
    [
      'receive while locked asks to unlock first',
      state(),
      { type: 'receive', session: LOCKED },
      state({ message: { kind: 'unlockFirstToReceive' } }),
    ],
    ['receive with no vault opens the sheet', state(), { type: 'receive', session: NO_VAULT }, state({ receiveOpen: true })],
    [
      'receive while unlocked opens the sheet and closes settings',
      state({ settingsOpen: true }),
      { type: 'receive', session: UNLOCKED },
      state({ receiveOpen: true }),
    ],
    // A build without the sheets: requests that would open one do nothing, the rest stand.
    [
      'without an import sheet a file while unlocked does nothing',
      state(),
      { type: 'import', file, session: { ...UNLOCKED, ...BARE } },
      state(),
    ],
    [
      'without an import sheet a file while locked still asks to unlock first',
      state(),
      { type: 'import', file, session: { ...LOCKED, ...BARE } },
      state({ message: { kind: 'unlockFirstToImport' } }),
    ],
    [
      'without an import sheet a file with no vault still goes to setup',
      state(),
      { type: 'import', file, session: { ...NO_VAULT, ...BARE } },
      state({ droppedFile: file }),
    ],
    [
      'without a receive sheet receive does nothing',
      state({ settingsOpen: true }),
      { type: 'receive', session: { ...NO_VAULT, ...BARE } },
      state({ settingsOpen: true }),
    ],
    [
      'without a receive sheet receive while locked still asks to unlock first',
      state(),
      { type: 'receive', session: { ...LOCKED, ...BARE } },
      state({ message: { kind: 'unlockFirstToReceive' } }),
    ],
    // Settings and closing.
    [
      'settings open beneath an open import sheet',
      state({ importRequest: { file } }),
      { type: 'openSettings' },
      state({ importRequest: { file }, settingsOpen: true }),
    ],
    [
      'closing the import sheet leaves settings open',
      state({ importRequest: { file }, settingsOpen: true }),
      { type: 'closeImport' },
      state({ settingsOpen: true }),
    ],
    ['closing settings', state({ settingsOpen: true }), { type: 'closeSettings' }, state()],
    ['closing the receive sheet', state({ receiveOpen: true }), { type: 'closeReceive' }, state()],
    ['clearing the message', state({ message: { kind: 'unlockFirstToReceive' } }), { type: 'clearMessage' }, state()],
  ];
  it.each(cases)('%s', (_name, before, action, after) => {
    expect(desktopPageReducer(before, action)).toEqual(after);
  });

  it('every import request is a new record, so an open sheet starts over with the same file', () => {
    const first = desktopPageReducer(state(), { type: 'import', file, session: UNLOCKED });
    const again = desktopPageReducer(first, { type: 'import', file, session: UNLOCKED });
    expect(again.importRequest).toEqual(first.importRequest);
    expect(again.importRequest).not.toBe(first.importRequest);
  });
});

describe('covered', () => {
  it.each([
    ['nothing open', state(), false, false],
    ['settings', state({ settingsOpen: true }), false, true],
    ['import sheet', state({ importRequest: { file: null } }), false, true],
    ['receive sheet', state({ receiveOpen: true }), false, true],
    ['message', state({ message: { kind: 'hostText', text: 'x' } }), false, true],
    ['update prompt', state(), true, true],
    ['a dropped file alone covers nothing', state({ droppedFile: file }), false, false],
  ])('%s', (_name, s, prompt, covered) => {
    expect(isCovered(s, prompt)).toBe(covered);
  });
});

describe('main content', () => {
  it.each([
    ['loading wins over everything', { isLoading: true, noVault: true, isLocked: true }, 'loading'],
    ['loading with a vault', { isLoading: true, noVault: false, isLocked: false }, 'loading'],
    ['no vault', { isLoading: false, noVault: true, isLocked: true }, 'setup'],
    ['locked', { isLoading: false, noVault: false, isLocked: true }, 'unlock'],
    ['unlocked', { isLoading: false, noVault: false, isLocked: false }, 'browser'],
  ] as const)('%s', (_name, session, content) => {
    expect(mainContent(session)).toBe(content);
  });
});

describe('route fix-up', () => {
  it.each([
    ['/', '/desktop'],
    ['', '/desktop'],
    ['/index.html', '/desktop'],
    ['/anything/else', '/desktop'],
    ['/desktops', '/desktop'],
    ['/desktop', null],
    ['/desktop/', null],
    ['//desktop', null],
    ['/desktop/deeper', null],
  ])('%j', (path, replacement) => {
    expect(routeFixup(path)).toBe(replacement);
  });
});

describe('menu commands the page answers', () => {
  it.each([
    ['import', { kind: 'page', action: 'import' }],
    ['receive', { kind: 'page', action: 'receive' }],
    ['settings', { kind: 'page', action: 'openSettings' }],
    ['guides', { kind: 'webPage', path: '/guides/' }],
    ['guide-install', { kind: 'webPage', path: '/guides/install-corvinhall-desktop' }],
    ['guide-remove', { kind: 'webPage', path: '/guides/remove-corvinhall-desktop' }],
    ['guide-windows', { kind: 'webPage', path: '/guides/windows-protected-your-pc' }],
    ['limits', { kind: 'webPage', path: '/limits' }],
    ['updates', { kind: 'checkUpdates' }],
  ])('%s', (id, effect) => {
    expect(PAGE_MENU[id]).toEqual(effect);
  });

  it.each(['lock', 'print', 'copy-username', 'copy-password', 'search', 'shortcuts', 'toString', '__proto__'])(
    '%s is not the page’s to answer',
    (id) => {
      expect(Object.hasOwn(PAGE_MENU, id)).toBe(false);
    },
  );
});
