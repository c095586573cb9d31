import { afterEach, describe, expect, test, vi } from 'vitest';
import { DESKTOP_APPEARANCE_KEY, loadAppearance, parseAppearance, saveAppearance } from './appearance';
import { restoredDate } from './restoredDate';
import { loadUpdateChecks, parseUpdateChecks, saveUpdateChecks, UPDATE_CHECKS_KEY } from './updateChecks';

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
});

describe('stored appearance', () => {
  test.each([
    [null, 'system'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['Dark', 'system'],
    [' dark', 'system'],
    ['system', 'system'],
    ['', 'system'],
    ['{"dark":true}', 'system'],
  ] as const)('%j reads as %s', (stored, preference) => {
    expect(parseAppearance(stored)).toBe(preference);
  });

  test('choosing to follow the system removes the key; light and dark are stored', () => {
    saveAppearance('dark');
    expect(window.localStorage.getItem(DESKTOP_APPEARANCE_KEY)).toBe('dark');
    expect(loadAppearance()).toBe('dark');
    saveAppearance('system');
    expect(window.localStorage.getItem(DESKTOP_APPEARANCE_KEY)).toBeNull();
    expect(loadAppearance()).toBe('system');
  });

  test('a storage that cannot be read follows the system', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(loadAppearance()).toBe('system');
  });
});

describe('stored update checks', () => {
  test.each([
    [null, null],
    ['on', 'on'],
    ['off', 'off'],
    ['ON', null],
    ['true', null],
    ['', null],
  ] as const)('%j reads as %s', (stored, value) => {
    expect(parseUpdateChecks(stored)).toBe(value);
  });

  test('a storage that cannot be read counts as off, so the question is not asked', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(loadUpdateChecks()).toBe('off');
  });

  test('a damaged value asks again; an answer is kept', () => {
    window.localStorage.setItem(UPDATE_CHECKS_KEY, 'maybe');
    expect(loadUpdateChecks()).toBeNull();
    saveUpdateChecks('on');
    expect(loadUpdateChecks()).toBe('on');
  });

  test('a storage that refuses writes does not throw', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(() => saveUpdateChecks('off')).not.toThrow();
    expect(() => saveAppearance('light')).not.toThrow();
  });
});

describe('restored date', () => {
  test.each([
    ['2026-03-03T10:00:00.000Z', '3 Mar 2026'],
    ['2025-12-31T12:00:00.000Z', '31 Dec 2025'],
    ['not a time', null],
    ['', null],
  ])('%s shows as %s', (createdAt, shown) => {
    expect(restoredDate(createdAt, 'en-GB')).toBe(shown);
  });
});
