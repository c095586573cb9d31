// Memory figures of the page's process and of the test host, from /proc.

import { readFileSync, writeFileSync } from 'node:fs';

function statusKiB(pid: number | 'self', field: string): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
}

export const peakKiB = (pid: number | 'self') => statusKiB(pid, 'VmHWM');
export const residentKiB = (pid: number | 'self') => statusKiB(pid, 'VmRSS');
export const anonymousKiB = (pid: number | 'self') => statusKiB(pid, 'RssAnon');
/** Private writable memory, what the data limit (RLIMIT_DATA) counts. */
export const dataKiB = (pid: number | 'self') => statusKiB(pid, 'VmData');

/** Starts the peak resident size afresh from the current size; answers that size. */
export function resetPeak(pid: number | 'self'): number {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  return residentKiB(pid);
}

export function hostPid(): number {
  // The test host is the only child this benchmark process starts.
  for (const word of readFileSync(`/proc/self/task/${process.pid}/children`, 'utf8').trim().split(/\s+/)) {
    if (word) return Number(word);
  }
  return 0;
}

/** Samples a process's anonymous memory until stopped; answers the highest figure seen. */
export function sampleAnonymous(pid: number, everyMs = 20): () => number {
  let highest = anonymousKiB(pid);
  const timer = setInterval(() => {
    try {
      highest = Math.max(highest, anonymousKiB(pid));
    } catch {
      // The process is gone.
    }
  }, everyMs);
  return () => {
    clearInterval(timer);
    return highest;
  };
}

export const mib = (kib: number) => (kib / 1024).toFixed(0);

export interface MemoryRise {
  /** Peak resident size of the page's process above its start, KiB. */
  page: number;
  /** Peak resident size of the host above its start, KiB. */
  host: number;
  /** Highest sampled anonymous memory of the host above its start, KiB. */
  hostAnonymous: number;
}

/** Starts watching the page's process and the host; the answer stops the watch and says how far each rose. */
export function watchMemory(host: number): () => MemoryRise {
  const pageBase = resetPeak('self');
  const hostBase = resetPeak(host);
  const hostAnonBase = anonymousKiB(host);
  const hostAnon = sampleAnonymous(host);
  return () => {
    const hostAnonPeak = hostAnon();
    return { page: peakKiB('self') - pageBase, host: peakKiB(host) - hostBase, hostAnonymous: hostAnonPeak - hostAnonBase };
  };
}
