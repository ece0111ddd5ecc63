import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';
import { buildValuesDefine, readBuildValues, testProfileAlias, testProfileFolder } from './build-values.ts';
import { checkManifestFile, findManifestFiles } from '../tools/manifest/manifest.mjs';
import { requireGeneratedModules } from './generated.ts';

const here = fileURLToPath(new URL('.', import.meta.url));
const testProfile = readBuildValues().catalog_profile === 'test';

// The six window pages; the shell serves each one under its source path.
export const windowLabels = ['splash', 'login', 'main', 'settings', 'install', 'locate'] as const;

// Pages built on their own, so that each starts with one script and one stylesheet over the app
// scheme instead of the chunks it would share with the others.
const pagesBuiltApart = ['main'];

function pageInputs(): Record<string, string> {
  const inputs: Record<string, string> = {};
  for (const label of windowLabels) {
    inputs[label] = resolve(here, `src/windows/${label}/${label}.html`);
  }
  return inputs;
}

// The install and locate pages are their script alone: the document around it, the same for both,
// is written here before Vite reads the page.
const childWindowPages = ['install', 'locate'];

function childWindowDocument(): Plugin {
  return {
    name: 'velkarune-child-window-document',
    transformIndexHtml: {
      order: 'pre',
      handler: (html, context) => {
        if (!childWindowPages.some((label) => context.path.endsWith(`/${label}/${label}.html`))) return html;
        const script = html.replace(/<!--[\s\S]*?-->/g, '').trim();
        return `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Velkarune Launcher</title>
  </head>
  <body>
    <div id="app"></div>
    ${script}
  </body>
</html>
`;
      },
    },
  };
}

// Every manifest handed to the download engine must obey the manifest rules; a
// build with a broken one fails here rather than in a player's download.
function checkManifests(): Plugin {
  return {
    name: 'velkarune-check-manifests',
    async buildStart() {
      const problems: string[] = [];
      const folders = [resolve(here, 'data/expansions')];
      if (testProfile) folders.push(resolve(testProfileFolder(), 'data/expansions'));
      for (const file of (await Promise.all(folders.map((folder) => findManifestFiles(folder)))).flat()) {
        for (const problem of await checkManifestFile(file)) problems.push(`${file}: ${problem}`);
      }
      if (problems.length) this.error(`invalid manifests:\n${problems.join('\n')}`);
    },
  };
}

// A test-profile build loads the content stand-in's address before the page's modules run: the
// launcher's test builds serve it from the folder named by VELKARUNE_TEST_PAGES. Deferred, it still
// runs before the modules (they follow it in document order) without holding back the first frame
// for a round trip to the launcher.
function testProfileScript(): Plugin {
  return {
    name: 'velkarune-test-profile-script',
    transformIndexHtml: {
      order: 'post',
      handler: () => [{ tag: 'script', attrs: { src: '/__test__/test-profile.js', defer: true }, injectTo: 'head-prepend' }],
    },
  };
}

// The splash page paints its first frame from its HTML: its stylesheets must not hold that frame
// back. WebKit holds a page's first paint while any stylesheet is still arriving, even a "print"
// one that applies to nothing, so the links wait in an inert template, fetched by nobody, and the
// page's script puts them in the head before it mounts.
function splashSheetsAfterFirstFrame(): Plugin {
  return {
    name: 'velkarune-splash-sheets-after-first-frame',
    transformIndexHtml: {
      order: 'post',
      handler: (html, context) => {
        if (!context.path.endsWith('/splash/splash.html')) return html;
        const sheets = html.match(/<link rel="stylesheet"[^>]*>/g) ?? [];
        if (sheets.length === 0) return html;
        const template = `<template data-after-first-frame>${sheets.join('')}</template>`;
        return sheets.reduce((page, sheet) => page.replace(sheet, ''), html).replace('</head>', `${template}\n  </head>`);
      },
    },
  };
}

// "e2e" mode adds the test-only pages (the controls gallery) into a separate
// output folder, so the release build never carries them.
export default defineConfig(({ mode }) => {
  requireGeneratedModules();
  const e2e = mode === 'e2e';
  // VELKARUNE_WEB_PART splits the build: "shared" builds every page but those built apart, a page's
  // label builds that page alone into a folder that already holds the others; unset, every page is
  // built together (as the page tests use them).
  const part = process.env.VELKARUNE_WEB_PART;
  const input = pageInputs();
  for (const label of Object.keys(input)) {
    const wanted = part === undefined || (part === 'shared' ? !pagesBuiltApart.includes(label) : label === part);
    if (!wanted) delete input[label];
  }
  if (e2e) {
    input.gallery = resolve(here, 'tests/e2e/pages/gallery/gallery.html');
    input.migration = resolve(here, 'tests/e2e/pages/migration/migration.html');
    input.ptr = resolve(here, 'tests/e2e/pages/ptr/ptr.html');
  }
  return {
    root: here,
    base: '/',
    plugins: [
      svelte(),
      childWindowDocument(),
      checkManifests(),
      splashSheetsAfterFirstFrame(),
      ...(testProfile ? [testProfileScript()] : []),
    ],
    define: buildValuesDefine(),
    resolve: { alias: { [testProfileAlias]: testProfileFolder() } },
    build: {
      outDir: resolve(here, e2e ? 'dist-e2e' : 'dist'),
      emptyOutDir: part === undefined || part === 'shared',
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
