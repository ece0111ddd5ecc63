import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { buildValuesDefine, testProfileAlias, testProfileFolder } from './build-values.ts';
import { requireGeneratedModules } from './generated.ts';

requireGeneratedModules();

export default defineConfig({
  plugins: [svelte()],
  define: buildValuesDefine(),
  resolve: { alias: { [testProfileAlias]: testProfileFolder() }, ...(process.env.VITEST ? { conditions: ['browser'] } : {}) },
  test: {
    environment: 'happy-dom',
    // A deadline for slow, loaded machines (2 cores in CI), not a timing check.
    testTimeout: 30_000,
    include: ['src/**/*.test.ts', 'tests/unit/**/*.test.ts'],
  },
});
