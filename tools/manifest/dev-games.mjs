// Small stand-in game folders for development and tests. Every file's content is
// derived from its game folder and path, so a test content server can write the
// very files that the committed development manifests describe.
import { createHash } from 'node:crypto';
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { crc32 } from 'node:zlib';

function bytesFor(seed, size) {
  const out = Buffer.alloc(size);
  let block = createHash('sha256').update(seed).digest();
  for (let offset = 0; offset < size; offset += block.length) {
    block.copy(out, offset, 0, Math.min(block.length, size - offset));
    block = createHash('sha256').update(block).digest();
  }
  return out;
}

// A stored (uncompressed) ZIP archive holding the given files.
export function storedZip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of files) {
    const nameBytes = Buffer.from(name, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names are UTF-8
    local.writeUInt16LE(0, 8);
    local.writeUInt16LE(0, 10);
    local.writeUInt16LE(0x21, 12); // 1980-01-01
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    local.writeUInt16LE(0, 28);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(0, 10);
    central.writeUInt16LE(0, 12);
    central.writeUInt16LE(0x21, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const centralSize = centrals.reduce((sum, b) => sum + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

function configWtf(size) {
  const text = 'SET locale "enUS"\nSET textLocale "enUS"\nSET audioLocale "enUS"\nSET portal "velkarune"\n';
  return Buffer.from(text.padEnd(size, '#').slice(0, size - 1) + '\n');
}

const games = [
  { dir: 'WrathoftheLichKing', executables: ['Wow.exe'], config: 62 },
  { dir: 'Cataclysm', executables: ['Wow.exe'], config: 70 },
  { dir: 'MistsofPandaria', executables: ['Wow64.exe'], config: 81 },
  { dir: 'WarlordsofDraenor', executables: ['Wow-64.exe', 'Wow.exe'], config: 90, archives: true },
  { dir: 'Legion', executables: ['Wow-64.exe'], config: 96, archives: true },
  { dir: 'BattleForAzeroth', executables: ['Wow.exe'], config: 100, archives: true },
  { dir: 'Shadowlands', executables: ['Wow.exe'], config: 107, archives: true },
  { dir: 'Dragonflight', executables: ['Wow.exe'], config: 112, archives: true },
  { dir: 'TheWarWithin', executables: ['WoW 11.1.5 - Velkarune.exe'], config: 119, archives: true },
];

const executableSize = (dir, name) => 2048 + ((dir.length * 97 + name.length * 31) % 2048);

// Each development manifest (its path below data/expansions) with its files.
export function devManifests() {
  const manifests = games.map(({ dir, executables, config, archives }) => {
    const files = executables.map((name) => ({ path: name, data: bytesFor(`${dir}/${name}`, executableSize(dir, name)) }));
    files.push({ path: 'WTF/Config.wtf', data: configWtf(config) });
    if (archives) {
      files.push({ path: 'Data/config.zip', data: storedZip([{ name: 'config/build.info', data: Buffer.from(`${dir} development build\n`) }]) });
      files.push({ path: 'Data/indices.zip', data: storedZip([{ name: 'indices/0000.idx', data: bytesFor(`${dir}/idx`, 256) }]) });
    }
    return { manifest: `${dir}/manifest.json`, files };
  });
  const liveExe = 'WoW 11.1.5 - Velkarune.exe';
  manifests.push({
    manifest: 'TheWarWithin/manifest_ptr.json',
    files: [
      { path: 'WoW 11.2.5 PTR - Velkarune.exe', data: bytesFor('TheWarWithin/ptr', 3072) },
      { path: 'WTF/Config.wtf', data: configWtf(62) },
    ],
  });
  // Data version 2: the same executable, same size, other content.
  manifests.push({
    manifest: 'TheWarWithin/patches/v1-to-v2.json',
    files: [{ path: liveExe, data: bytesFor(`TheWarWithin/${liveExe}/v2`, executableSize('TheWarWithin', liveExe)) }],
  });
  return manifests;
}

export async function writeFolder(files, target) {
  for (const { path, data } of files) {
    const full = join(target, path);
    await mkdir(dirname(full), { recursive: true });
    await writeFile(full, data);
  }
}
