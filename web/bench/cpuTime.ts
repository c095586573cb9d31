// CPU-seconds of processes, which a loaded machine moves less than wall time.

import { readFileSync } from 'node:fs';

// The kernel counts process times in clock ticks of 1/100 s on Linux.
const TICKS_PER_SECOND = 100;

/** User and system CPU-seconds a process has used so far, its ended threads included. */
export function cpuSeconds(pid: number | 'self'): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // The fields after the command name, which is in parentheses and may hold spaces.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

/** Starts counting the CPU-seconds of each process; the answer stops and says how many each used. */
export function watchCpu(pids: readonly (number | 'self')[]): () => number[] {
  const start = pids.map(cpuSeconds);
  return () => pids.map((pid, i) => cpuSeconds(pid) - start[i]!);
}
