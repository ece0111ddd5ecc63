#!/usr/bin/env node
// Writes the development manifests into web/data/expansions from the stand-in
// game folders of dev-games.mjs, through the same builder as for real folders.
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { devManifests, writeFolder } from './dev-games.mjs';
import { buildManifest, formatManifest } from './manifest.mjs';

const dataDir = process.argv[2] ?? fileURLToPath(new URL('../../web/data/expansions', import.meta.url));
const scratch = await mkdtemp(join(tmpdir(), 'vk-dev-games-'));
try {
  for (const [index, { manifest, files }] of devManifests().entries()) {
    const folder = join(scratch, String(index));
    await writeFolder(files, folder);
    const target = join(dataDir, manifest);
    await mkdir(dirname(target), { recursive: true });
    await writeFile(target, formatManifest(await buildManifest(folder)));
    console.log(`wrote ${target}`);
  }
} finally {
  await rm(scratch, { recursive: true, force: true });
}
