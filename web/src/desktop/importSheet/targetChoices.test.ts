import { describe, expect, it } from 'vitest';
import type { ImportTarget, VaultRef } from '../../backup/importFlow';
import { targetChoices, targetKey, targetOf, type TargetKey } from './targetChoices';

const family: VaultRef = { id: 'v-1', name: 'Family vault' };
const travel: VaultRef = { id: 'v-2', name: 'Travel' };
// A name that looks like a key must not pass for one.
const tricky: VaultRef = { id: 'add', name: 'add' };

describe('targetChoices', () => {
  it.each<[string, VaultRef[], string[]]>([
    ['no vault: only add', [], ['Add as a new vault']],
    ['vaults in their order, then add', [family, travel], ['Replace Family vault', 'Replace Travel', 'Add as a new vault']],
  ])('%s', (_name, vaults, labels) => {
    expect(targetChoices(vaults).map((c) => c.label)).toEqual(labels);
  });
});

describe('targetKey and targetOf', () => {
  it.each<[string, ImportTarget]>([
    ['add', { kind: 'add' }],
    ['replace a vault', { kind: 'replace', vault: travel }],
    ['replace a vault whose id reads like add', { kind: 'replace', vault: tricky }],
  ])('%s goes there and back', (_name, target) => {
    const vaults = [family, travel, tricky];
    expect(targetOf(vaults, targetKey(target)!)).toEqual(target);
  });

  it.each<[string, TargetKey, ImportTarget | null]>([
    ['a vault that is not offered', 'replace:v-9', null],
    ['the first of several', 'replace:v-1', { kind: 'replace', vault: family }],
  ])('%s', (_name, key, target) => {
    expect(targetOf([family, travel], key)).toEqual(target);
  });

  it('no target marks no choice', () => {
    expect(targetKey(null)).toBeNull();
  });

  it('every choice is told apart', () => {
    const keys = targetChoices([family, travel, tricky]).map((c) => c.key);
    expect(new Set(keys).size).toBe(keys.length);
  });
});
