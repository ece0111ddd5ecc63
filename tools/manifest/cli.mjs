#!/usr/bin/env node
// manifest build <folder> [--out <file>]   write the manifest of a folder
// manifest check <file-or-data-folder>...  check manifests against the rules
import { stat, writeFile } from 'node:fs/promises';
import { buildManifest, checkManifestFile, findManifestFiles, formatManifest } from './manifest.mjs';

async function main(argv) {
  const [command, ...rest] = argv;
  if (command === 'build' && rest.length >= 1) {
    const folder = rest[0];
    const outIndex = rest.indexOf('--out');
    const text = formatManifest(await buildManifest(folder));
    if (outIndex >= 0 && rest[outIndex + 1]) await writeFile(rest[outIndex + 1], text);
    else process.stdout.write(text);
    return 0;
  }
  if (command === 'check' && rest.length >= 1) {
    let failed = 0;
    let checked = 0;
    for (const target of rest) {
      const files = (await stat(target)).isDirectory() ? await findManifestFiles(target) : [target];
      for (const file of files) {
        checked++;
        const problems = await checkManifestFile(file);
        for (const problem of problems) console.error(`${file}: ${problem}`);
        if (problems.length) failed++;
      }
    }
    console.log(`checked ${checked} manifest(s), ${failed} invalid`);
    return failed ? 1 : 0;
  }
  console.error('usage: cli.mjs build <folder> [--out <file>] | check <file-or-folder>...');
  return 2;
}

process.exitCode = await main(process.argv.slice(2));
