import type { ImportTarget, VaultRef } from '../../backup/importFlow';
import type { Choice } from '../../theme';
import { textStart } from '../../lib/textStart';
import { DESKTOP_COPY } from '../texts';

const T = DESKTOP_COPY.importSheet;
const ADD = 'add';
const REPLACE = 'replace:';

export type TargetKey = typeof ADD | `${typeof REPLACE}${string}`;

/** One "Replace <name>" per vault in their order, then "Add as a new vault". */
export function targetChoices(vaults: readonly VaultRef[]): Choice<TargetKey>[] {
  return [
    ...vaults.map((vault) => ({ key: `${REPLACE}${vault.id}` as TargetKey, label: T.replaceVault(textStart(vault.name)) })),
    { key: ADD, label: T.addNew },
  ];
}

/** The choice that marks a target; none marks no choice. */
export function targetKey(target: ImportTarget | null): TargetKey | null {
  if (target === null) return null;
  return target.kind === 'add' ? ADD : `${REPLACE}${target.vault.id}`;
}

/** The target a choice stands for, among these vaults. */
export function targetOf(vaults: readonly VaultRef[], key: TargetKey): ImportTarget | null {
  if (key === ADD) return { kind: 'add' };
  const vault = vaults.find((v) => `${REPLACE}${v.id}` === key);
  return vault ? { kind: 'replace', vault } : null;
}
