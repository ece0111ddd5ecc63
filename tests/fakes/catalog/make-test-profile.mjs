#!/usr/bin/env node
// The catalogue's test profile: a small generated game for every catalogue entry, served by the
// content stand-in, and the manifests the pages of a test-profile build embed.
//
//   make-test-profile.mjs --fixture-game <fixture-game> --mingw-cc <gcc> --windres <windres> --out <folder>
//
// Writes <folder>/content/<short name>/... (the content stand-in's root: each game's files, and
// for "The War Within" its data patch in Updates/v1-to-v2, a new executable and a data file, and
// its PTR in Updates/ptr) and <folder>/data/expansions/<Dir>/manifest.json (with the PTR and patch
// manifests), then <folder>/profile.stamp. Each game is what fixture-game generates (files in subfolders, one ZIP
// to extract) plus the catalogue's executable, a Windows program built with mingw-w64 whose
// version resource carries the catalogue's build and the product name the install probe asks for
// (so "Locate the game" accepts an installed folder), a WTF/Config.wtf and a standin.conf for the
// stand-in game that plays Wine when the launcher starts the executable.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildManifest, formatManifest } from '../../../tools/manifest/manifest.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const shortNames = JSON.parse(await readFile(join(here, '../../../web/data/content-servers.json'), 'utf8'));

// The catalogue's x64 executable and build of each game (web/src/lib/games.ts); "The War Within"
// is the larger one, so that its download runs long enough to be watched.
const games = [
  { dir: 'WrathoftheLichKing', executable: 'Wow.exe', version: '3.3.5.12340' },
  { dir: 'Cataclysm', executable: 'Wow.exe', version: '4.3.4.15995' },
  { dir: 'MistsofPandaria', executable: 'Wow64.exe', version: '5.4.8.18414' },
  { dir: 'WarlordsofDraenor', executable: 'Wow-64.exe', version: '6.2.3.20779' },
  { dir: 'Legion', executable: 'Wow-64.exe', version: '7.3.5.26365' },
  { dir: 'BattleForAzeroth', executable: 'Wow.exe', version: '8.3.7.33662' },
  { dir: 'Shadowlands', executable: 'Wow.exe', version: '9.2.7.45745' },
  { dir: 'Dragonflight', executable: 'Wow.exe', version: '10.2.7.55664' },
  { dir: 'TheWarWithin', executable: 'WoW 11.1.5 - Velkarune.exe', version: '11.1.5.61265', large: 6 * 1024 * 1024 },
];
const ptr = { executable: 'WoW 11.2.5 PTR - Velkarune.exe', version: '11.2.5.63704' };

function argument(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || !process.argv[at + 1]) {
    console.error('usage: make-test-profile.mjs --fixture-game <fixture-game> --mingw-cc <gcc> --windres <windres> --out <folder>');
    process.exit(2);
  }
  return process.argv[at + 1];
}

// The program's version resource; the tag (its description) tells two images of one build apart,
// as the data patch's executable differs from the one it replaces.
function versionResource(version, tag) {
  const numbers = version.split('.').join(',');
  return `1 VERSIONINFO
FILEVERSION ${numbers}
PRODUCTVERSION ${numbers}
FILEOS 0x40004
FILETYPE 0x1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Velkarune"
      VALUE "FileDescription", "Velkarune test game ${tag}"
      VALUE "FileVersion", "${version}"
      VALUE "ProductName", "World of Warcraft"
      VALUE "ProductVersion", "${version}"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
`;
}

// A Windows program of that build: the launcher starts it through Wine, which the stand-in game
// plays. Built without a time stamp, so the same build and tag give the same bytes.
async function windowsImage(version, tag) {
  const name = tag.replace(/[^A-Za-z0-9]/g, '-');
  const rc = join(scratch, `${name}.rc`);
  const res = join(scratch, `${name}.res.o`);
  const exe = join(scratch, `${name}.exe`);
  await writeFile(rc, versionResource(version, tag));
  execFileSync(windres, ['-O', 'coff', '-o', res, rc], { stdio: ['ignore', 'ignore', 'inherit'] });
  execFileSync(mingwCc, ['-O2', '-s', '-Wl,--no-insert-timestamp', '-o', exe, programObject, res],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  return readFile(exe);
}

// Bytes that only their tag decides.
function derivedBytes(tag, size) {
  const out = Buffer.alloc(size);
  let block = createHash('sha256').update(tag).digest();
  for (let offset = 0; offset < out.length; offset += block.length) {
    block.copy(out, offset);
    block = createHash('sha256').update(block).digest();
  }
  return out;
}

async function put(file, data) {
  await mkdir(dirname(file), { recursive: true });
  await writeFile(file, data);
}

// What the stand-in game reads when it starts: map a window after 1.5 s and keep it up for 5 s,
// long enough for the launcher's window watch to see it and a person to see "Running".
const standinConf = 'window=1500\nkeep=5000\n';
const configWtf = 'SET locale "enUS"\nSET textLocale "enUS"\nSET audioLocale "enUS"\n';

async function writeManifest(folder, target) {
  await put(target, formatManifest(await buildManifest(folder)));
}

const fixtureGame = argument('--fixture-game');
const mingwCc = argument('--mingw-cc');
const windres = argument('--windres');
const out = argument('--out');
const content = join(out, 'content');
const manifests = join(out, 'data', 'expansions');
const scratch = join(out, 'scratch');
await rm(out, { recursive: true, force: true });
await mkdir(scratch, { recursive: true });
const programObject = join(scratch, 'game_executable.o');
execFileSync(mingwCc, ['-std=c11', '-O2', '-Wall', '-Wextra', '-Werror', '-c', '-o', programObject,
  join(here, 'game_executable.c')], { stdio: ['ignore', 'ignore', 'inherit'] });

for (const [index, game] of games.entries()) {
  const folder = join(content, shortNames[game.dir]);
  const args = ['--out', folder, '--seed', String(index + 1), '--files', '8', '--max', '65536',
    '--manifest', join(scratch, `${game.dir}.json`)];
  if (game.large) args.push('--large', String(game.large));
  execFileSync(fixtureGame, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  await rm(join(folder, 'Game.exe'), { force: true });
  await put(join(folder, game.executable), await windowsImage(game.version, `${game.dir}/v1`));
  await put(join(folder, 'WTF', 'Config.wtf'), configWtf);
  await put(join(folder, 'standin.conf'), standinConf);
  await writeManifest(folder, join(manifests, game.dir, 'manifest.json'));
}

// Written after the live manifest, so the game's own file list leaves them out.
const tww = join(content, shortNames.TheWarWithin, 'Updates');
await put(join(tww, 'v1-to-v2', games[8].executable), await windowsImage(games[8].version, 'TheWarWithin/v2'));
// And a data file, so that at scripts/run's rate the patch's card is up for a few seconds.
await put(join(tww, 'v1-to-v2', 'Data', 'patch-2.dat'), derivedBytes('TheWarWithin/v2/data', 1536 * 1024));
await writeManifest(join(tww, 'v1-to-v2'), join(manifests, 'TheWarWithin', 'patches', 'v1-to-v2.json'));
await put(join(tww, 'ptr', ptr.executable), await windowsImage(ptr.version, 'TheWarWithin/ptr'));
await put(join(tww, 'ptr', 'WTF', 'Config.wtf'), configWtf);
await put(join(tww, 'ptr', 'standin.conf'), standinConf);
await writeManifest(join(tww, 'ptr'), join(manifests, 'TheWarWithin', 'manifest_ptr.json'));

await rm(scratch, { recursive: true, force: true });
await writeFile(join(out, 'profile.stamp'), `${new Date(0).toISOString()}\n`);
