import { describe, expect, it } from 'vitest';
import { isMacPlatform } from '../../../lib/isMacPlatform';
import { keyCaps, shortcutFor, type KeyLike, type ShortcutAction } from './shortcuts';

const key = (k: string, mods = ''): KeyLike => ({
  key: k,
  ctrlKey: mods.includes('ctrl'),
  metaKey: mods.includes('meta'),
  altKey: mods.includes('alt'),
  shiftKey: mods.includes('shift'),
});
const plain = { isMac: false, inTextField: false, hasTextSelection: false };
const mac = { ...plain, isMac: true };
const typing = { ...plain, inTextField: true };
const selecting = { ...plain, hasTextSelection: true };

describe('shortcutFor', () => {
  it.each<[string, KeyLike, typeof plain, ShortcutAction | null]>([
    ['Ctrl+F', key('f', 'ctrl'), plain, 'search'],
    ['Ctrl+F with caps lock', key('F', 'ctrl'), plain, 'search'],
    ['Ctrl+Shift+F', key('F', 'ctrl shift'), plain, null],
    ['Ctrl+Alt+F', key('f', 'ctrl alt'), plain, null],
    ['Ctrl+L', key('l', 'ctrl'), plain, 'lock'],
    ['Ctrl+Shift+L', key('L', 'ctrl shift'), plain, null],
    ['Ctrl+/', key('/', 'ctrl'), plain, 'shortcuts'],
    ['Ctrl+?', key('?', 'ctrl shift'), plain, 'shortcuts'],
    ['Ctrl+P', key('p', 'ctrl'), plain, 'print'],
    ['Ctrl+Shift+P', key('P', 'ctrl shift'), plain, null],
    ['Ctrl+,', key(',', 'ctrl'), plain, 'settings'],
    ['Ctrl+Shift+,', key(',', 'ctrl shift'), plain, 'settings'],
    ['Ctrl+C', key('c', 'ctrl'), plain, 'copyUsername'],
    ['Ctrl+C with text selected', key('c', 'ctrl'), selecting, null],
    ['Ctrl+C in a text field', key('c', 'ctrl'), typing, null],
    ['Ctrl+Shift+C', key('C', 'ctrl shift'), plain, 'copyPassword'],
    ['Ctrl+Shift+C with text selected', key('C', 'ctrl shift'), selecting, 'copyPassword'],
    ['Ctrl+X', key('x', 'ctrl'), plain, null],
    ['Ctrl+Meta+F is not the modifier', key('f', 'ctrl meta'), plain, null],
    ['Meta+F off a Mac', key('f', 'meta'), plain, null],
    ['Cmd+F on a Mac', key('f', 'meta'), mac, 'search'],
    ['Ctrl+F on a Mac', key('f', 'ctrl'), mac, null],
    ['Cmd+Ctrl+F on a Mac', key('f', 'meta ctrl'), mac, null],
    ['Down', key('ArrowDown'), plain, 'next'],
    ['Shift+Down', key('ArrowDown', 'shift'), plain, 'next'],
    ['Up in a text field', key('ArrowUp'), typing, 'previous'],
    ['Enter', key('Enter'), plain, 'open'],
    ['Escape', key('Escape'), plain, 'clearSearch'],
    ['Ctrl+Down', key('ArrowDown', 'ctrl'), plain, null],
    ['Alt+Down', key('ArrowDown', 'alt'), plain, null],
    ['a letter', key('a'), plain, null],
  ])('%s', (_name, event, context, action) => {
    expect(shortcutFor(event, context)).toBe(action);
  });

  it('shows Mod as Ctrl, or as the Command sign on a Mac', () => {
    expect(keyCaps(['Mod', 'Shift', 'C'], false)).toEqual(['Ctrl', 'Shift', 'C']);
    expect(keyCaps(['Mod', '/'], true)).toEqual(['\u2318', '/']);
  });

  it.each([
    [{ platform: 'MacIntel', userAgent: '' }, true],
    [{ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15)' }, true],
    [{ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, false],
    [{}, false],
  ])('isMacPlatform(%j)', (nav, expected) => expect(isMacPlatform(nav)).toBe(expected));
});
