import { updateCheck, updateInstall } from '../../bridge/hostCommands';
import type { UpdateProblemClass } from '../texts';

export type UpdateCheckResult =
  { status: 'available'; version: string } | { status: 'none' } | { status: 'problem'; problem: UpdateProblemClass };

/** The host fails update commands with one word; any other failure is "failed". */
export function updateProblemClass(error: unknown): UpdateProblemClass {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : null;
  return text === 'offline' || text === 'refused' ? text : 'failed';
}

/** Never fails: an answer that does not name a newer version is "none". */
export async function checkForUpdate(): Promise<UpdateCheckResult> {
  let answer: unknown;
  try {
    answer = await updateCheck();
  } catch (e) {
    return { status: 'problem', problem: updateProblemClass(e) };
  }
  if (answer !== null && typeof answer === 'object') {
    const { available, version } = answer as { available?: unknown; version?: unknown };
    if (available === true && typeof version === 'string' && version !== '') return { status: 'available', version };
  }
  return { status: 'none' };
}

/** On success the host ends the program, so in practice only a failure answers. */
export async function installUpdate(): Promise<UpdateProblemClass | null> {
  try {
    await updateInstall();
    return null;
  } catch (e) {
    return updateProblemClass(e);
  }
}
