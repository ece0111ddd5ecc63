import { defineConfig } from 'vitest/config';
import e2e from './vitest.e2e.config.ts';

// Page benchmarks: the e2e set-up (pages built in "e2e" mode, the page server, Debian's chromium)
// for the files under tests/bench; they print their figures.
export default defineConfig({
  test: { ...e2e.test, include: ['tests/bench/**/*.bench.ts'], testTimeout: 600_000 },
});
