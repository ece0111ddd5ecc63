import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';
import { buildValuesDefine } from './build-values.ts';

const here = fileURLToPath(new URL('.', import.meta.url));

// The six window pages; the shell serves each one under its source path.
export const windowLabels = ['splash', 'login', 'main', 'settings', 'install', 'locate'] as const;

function pageInputs(): Record<string, string> {
  const inputs: Record<string, string> = {};
  for (const label of windowLabels) {
    inputs[label] = resolve(here, `src/windows/${label}/${label}.html`);
  }
  return inputs;
}

// "e2e" mode adds the test-only pages (the controls gallery) into a separate
// output folder, so the release build never carries them.
export default defineConfig(({ mode }) => {
  const e2e = mode === 'e2e';
  const input = pageInputs();
  if (e2e) input.gallery = resolve(here, 'tests/e2e/pages/gallery/gallery.html');
  return {
    root: here,
    base: '/',
    plugins: [svelte()],
    define: buildValuesDefine(),
    build: {
      outDir: resolve(here, e2e ? 'dist-e2e' : 'dist'),
      emptyOutDir: true,
      // The shell has no index.html and serves every asset by exact path.
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      rollupOptions: {
        input,
        output: {
          entryFileNames: 'assets/[name]-[hash:8].js',
          chunkFileNames: 'assets/[name]-[hash:8].js',
          assetFileNames: 'assets/[name]-[hash:8][extname]',
        },
      },
    },
  };
});
