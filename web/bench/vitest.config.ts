import { defineConfig } from 'vitest/config';

// Benchmarks of the page against the test host; not part of `npm test`.
export default defineConfig({
  root: `${__dirname}/..`,
  test: {
    environment: 'jsdom',
    include: ['bench/**/*.bench.ts'],
    globalSetup: ['test/harness/globalSetup.ts'],
    pool: 'forks',
    testTimeout: 1800000,
    hookTimeout: 600000,
  },
});
