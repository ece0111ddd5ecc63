import { defineConfig } from 'vitest/config';

// Rendered checks: Node drives Debian's chromium through playwright-core
// against the pages built in "e2e" mode.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.e2e.ts'],
    globalSetup: ['tests/e2e/global-setup.ts'],
    testTimeout: 60000,
    hookTimeout: 120000,
    fileParallelism: false,
    // Waits on the page are bounded, never timings: a loaded 2-core box needs their room.
    expect: { poll: { timeout: 20_000, interval: 50 } },
  },
});
