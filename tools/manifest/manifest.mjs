// Game file manifests: a JSON array of {path, sha256, size, chunkHashes}, one
// entry per file, with the SHA-256 of the whole file and of each 100 MiB piece.
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { readdir, readFile, stat } from 'node:fs/promises';
import { join, relative, sep } from 'node:path';

export const PIECE_SIZE = 104_857_600;

const HEX64 = /^[0-9a-f]{64}$/;

export function expectedPieceCount(size) {
  return Math.max(1, Math.ceil(size / PIECE_SIZE));
}

// Hashes one file in a single pass: the whole-file digest and the piece digests.
export async function hashFile(file, pieceSize = PIECE_SIZE) {
  const whole = createHash('sha256');
  const pieces = [];
  let piece = createHash('sha256');
  let inPiece = 0;
  let size = 0;
  for await (const chunk of createReadStream(file, { highWaterMark: 1 << 20 })) {
    let offset = 0;
    whole.update(chunk);
    size += chunk.length;
    while (offset < chunk.length) {
      const take = Math.min(pieceSize - inPiece, chunk.length - offset);
      piece.update(chunk.subarray(offset, offset + take));
      inPiece += take;
      offset += take;
      if (inPiece === pieceSize) {
        pieces.push(piece.digest('hex'));
        piece = createHash('sha256');
        inPiece = 0;
      }
    }
  }
  if (inPiece > 0 || pieces.length === 0) pieces.push(piece.digest('hex'));
  const sha256 = whole.digest('hex');
  // A single piece is the whole file: its hash is the file's own.
  return { sha256, size, chunkHashes: pieces.length === 1 ? [sha256] : pieces };
}

async function listFiles(root, dir = root) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...(await listFiles(root, full)));
    else if (entry.isFile()) found.push(relative(root, full).split(sep).join('/'));
  }
  return found;
}

// The manifest of every regular file below `folder`, in path order.
export async function buildManifest(folder) {
  const paths = (await listFiles(folder)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const entries = [];
  for (const path of paths) {
    const { sha256, size, chunkHashes } = await hashFile(join(folder, path));
    entries.push({ path, sha256, size, chunkHashes });
  }
  return entries;
}

export function formatManifest(entries) {
  return `${JSON.stringify(entries, null, 2)}\n`;
}

// Every rule a manifest must obey; answers a list of problems (empty = valid).
export function checkManifest(entries) {
  const problems = [];
  if (!Array.isArray(entries)) return ['the manifest is not a JSON array'];
  const seen = new Map();
  entries.forEach((entry, index) => {
    const where = `entry ${index}`;
    const fail = (message) => problems.push(`${where}: ${message}`);
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) {
      fail('not an object');
      return;
    }
    const keys = Object.keys(entry);
    if (keys.join(',') !== 'path,sha256,size,chunkHashes') {
      fail(`keys must be path, sha256, size, chunkHashes in this order (found ${keys.join(', ')})`);
    }
    const { path, sha256, size, chunkHashes } = entry;
    if (typeof path !== 'string' || path === '') fail('path must be a non-empty text');
    else {
      if (path.startsWith('/')) fail(`path "${path}" starts with "/"`);
      if (path.includes('\\')) fail(`path "${path}" must separate its parts with "/"`);
      for (const part of path.replace(/^\/+/, '').split('/')) {
        if (part === '.' || part === '..') fail(`path "${path}" has a "${part}" part`);
        else if (part === '') fail(`path "${path}" has an empty part`);
      }
      const folded = path.toLowerCase();
      if (seen.has(folded)) fail(`path "${path}" repeats entry ${seen.get(folded)} (ignoring case)`);
      else seen.set(folded, index);
    }
    if (typeof sha256 !== 'string' || !HEX64.test(sha256)) fail('sha256 must be 64 lower-case hexadecimal digits');
    if (!Number.isSafeInteger(size) || size < 0) {
      fail('size must be a whole number of bytes');
      return;
    }
    if (!Array.isArray(chunkHashes) || chunkHashes.some((h) => typeof h !== 'string' || !HEX64.test(h))) {
      fail('chunkHashes must be a list of 64-digit lower-case hexadecimal texts');
      return;
    }
    const expected = expectedPieceCount(size);
    if (chunkHashes.length !== expected) {
      fail(`size ${size} needs ${expected} piece hash(es), found ${chunkHashes.length}`);
    } else if (expected === 1 && chunkHashes[0] !== sha256) {
      fail('a single piece hash must equal sha256');
    } else if (expected > 1 && chunkHashes.includes(sha256)) {
      fail('a file of several pieces must not list its sha256 among the piece hashes');
    }
  });
  return problems;
}

export async function checkManifestFile(file) {
  let entries;
  try {
    entries = JSON.parse(await readFile(file, 'utf8'));
  } catch (error) {
    return [`not valid JSON: ${error.message}`];
  }
  return checkManifest(entries);
}

// Manifest files below a data folder: every .json whose name starts with
// "manifest" and every .json in a "patches" folder.
export async function findManifestFiles(dataDir) {
  const found = [];
  for (const path of await listFiles(dataDir)) {
    const name = path.split('/').pop();
    const isManifest = name.endsWith('.json') && (name.startsWith('manifest') || path.split('/').includes('patches'));
    if (isManifest) found.push(join(dataDir, path));
  }
  return found.sort();
}

export async function fileSize(file) {
  return (await stat(file)).size;
}
