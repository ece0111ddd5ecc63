#!/usr/bin/env node
// The catalogue's test profile: a small generated game for every catalogue entry, served by the
// content stand-in, and the manifests the pages of a test-profile build embed.
//
//   make-test-profile.mjs --fixture-game <fixture-game> --out <folder>
//
// Writes <folder>/content/<short name>/... (the content stand-in's root: each game's files, and
// for "The War Within" its data patch in Updates/v1-to-v2 and its PTR in Updates/ptr) and
// <folder>/data/expansions/<Dir>/manifest.json (with the PTR and patch manifests), then
// <folder>/profile.stamp. Each game is what fixture-game generates (files in subfolders, one ZIP
// to extract) plus the catalogue's executable, a small Windows image, a WTF/Config.wtf and a
// standin.conf for the stand-in game that plays Wine when the launcher starts the executable.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildManifest, formatManifest } from '../../../tools/manifest/manifest.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const shortNames = JSON.parse(await readFile(join(here, '../../../web/data/content-servers.json'), 'utf8'));

// The catalogue's x64 executable of each game; "The War Within" is the larger one, so that its
// download runs long enough to be watched.
const games = [
  { dir: 'WrathoftheLichKing', executable: 'Wow.exe' },
  { dir: 'Cataclysm', executable: 'Wow.exe' },
  { dir: 'MistsofPandaria', executable: 'Wow64.exe' },
  { dir: 'WarlordsofDraenor', executable: 'Wow-64.exe' },
  { dir: 'Legion', executable: 'Wow-64.exe' },
  { dir: 'BattleForAzeroth', executable: 'Wow.exe' },
  { dir: 'Shadowlands', executable: 'Wow.exe' },
  { dir: 'Dragonflight', executable: 'Wow.exe' },
  { dir: 'TheWarWithin', executable: 'WoW 11.1.5 - Velkarune.exe', large: 6 * 1024 * 1024 },
];
const ptrExecutable = 'WoW 11.2.5 PTR - Velkarune.exe';
const executableBytes = 8192;

function argument(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || !process.argv[at + 1]) {
    console.error('usage: make-test-profile.mjs --fixture-game <fixture-game> --out <folder>');
    process.exit(2);
  }
  return process.argv[at + 1];
}

// A Windows image in name only ("MZ" and derived bytes): the launcher starts it through Wine,
// which the stand-in game plays. Same tag, same bytes; another tag, same size, other bytes.
function windowsImage(tag) {
  const out = Buffer.alloc(executableBytes);
  let block = createHash('sha256').update(tag).digest();
  for (let offset = 0; offset < out.length; offset += block.length) {
    block.copy(out, offset);
    block = createHash('sha256').update(block).digest();
  }
  out.write('MZ', 0, 'latin1');
  return out;
}

async function put(file, data) {
  await mkdir(dirname(file), { recursive: true });
  await writeFile(file, data);
}

// What the stand-in game reads when it starts: map a window after 1.5 s, then end.
const standinConf = 'window=1500\n';
const configWtf = 'SET locale "enUS"\nSET textLocale "enUS"\nSET audioLocale "enUS"\n';

async function writeManifest(folder, target) {
  await put(target, formatManifest(await buildManifest(folder)));
}

const fixtureGame = argument('--fixture-game');
const out = argument('--out');
const content = join(out, 'content');
const manifests = join(out, 'data', 'expansions');
await rm(out, { recursive: true, force: true });

for (const [index, game] of games.entries()) {
  const folder = join(content, shortNames[game.dir]);
  const args = ['--out', folder, '--seed', String(index + 1), '--files', '8', '--max', '65536',
    '--manifest', join(out, 'scratch', `${game.dir}.json`)];
  if (game.large) args.push('--large', String(game.large));
  execFileSync(fixtureGame, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  await rm(join(folder, 'Game.exe'), { force: true });
  await put(join(folder, game.executable), windowsImage(`${game.dir}/v1`));
  await put(join(folder, 'WTF', 'Config.wtf'), configWtf);
  await put(join(folder, 'standin.conf'), standinConf);
  await writeManifest(folder, join(manifests, game.dir, 'manifest.json'));
}

// Written after the live manifest, so the game's own file list leaves them out.
const tww = join(content, shortNames.TheWarWithin, 'Updates');
await put(join(tww, 'v1-to-v2', games[8].executable), windowsImage('TheWarWithin/v2'));
await writeManifest(join(tww, 'v1-to-v2'), join(manifests, 'TheWarWithin', 'patches', 'v1-to-v2.json'));
await put(join(tww, 'ptr', ptrExecutable), windowsImage('TheWarWithin/ptr'));
await put(join(tww, 'ptr', 'WTF', 'Config.wtf'), configWtf);
await put(join(tww, 'ptr', 'standin.conf'), standinConf);
await writeManifest(join(tww, 'ptr'), join(manifests, 'TheWarWithin', 'manifest_ptr.json'));

await rm(join(out, 'scratch'), { recursive: true, force: true });
await writeFile(join(out, 'profile.stamp'), `${new Date(0).toISOString()}\n`);
