// Finds the test host binary and owns the temporary folder every test file's
// host keeps its data in; at the end it stops any host a crashed worker left.

import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    testHostBinary: string;
    testHostProblem: string;
    testHostRoot: string;
  }
}

export default function setup(project: TestProject) {
  const binary = process.env.CORVINHALL_TEST_HOST ?? resolve(__dirname, '../../../build/host/corvinhall-test-host');
  const root = mkdtempSync(join(tmpdir(), 'corvinhall-page-tests-'));
  project.provide('testHostBinary', binary);
  project.provide(
    'testHostProblem',
    existsSync(binary) ? '' : `The test host binary is missing (${binary}). Build it with scripts/build first.`,
  );
  project.provide('testHostRoot', root);
  return () => {
    for (const name of readdirSync(root)) {
      if (!name.endsWith('.pid')) continue;
      const pid = Number(readFileSync(join(root, name), 'utf8'));
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already stopped by its test file.
      }
    }
    rmSync(root, { recursive: true, force: true });
  };
}
