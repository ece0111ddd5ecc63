// @vitest-environment node
import { createHash } from 'node:crypto';
import { mkdtemp, mkdir, open, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PIECE_SIZE, buildManifest, checkManifest, checkManifestFile, findManifestFiles, hashFile } from '../../../tools/manifest/manifest.mjs';
import { devManifests } from '../../../tools/manifest/dev-games.mjs';

const sha = (data: Buffer | string) => createHash('sha256').update(data).digest('hex');
const dataDir = fileURLToPath(new URL('../../data/expansions', import.meta.url));

let scratch: string;
beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'vk-manifest-test-'));
});
afterAll(async () => {
  await rm(scratch, { recursive: true, force: true });
});

// A sparse file of `size` zero bytes with `tail` written at its end.
async function sparse(name: string, size: number, tail = Buffer.alloc(0)) {
  const file = join(scratch, name);
  const handle = await open(file, 'w');
  await handle.truncate(size);
  if (tail.length) await handle.write(tail, 0, tail.length, size - tail.length);
  await handle.close();
  return file;
}

describe('hashing pieces of 100 MiB', () => {
  it('a file of exactly one piece lists its own hash once; one byte more gives two pieces', async () => {
    const one = await hashFile(await sparse('exact.bin', PIECE_SIZE));
    expect(one.size).toBe(104_857_600);
    expect(one.chunkHashes).toEqual([one.sha256]);

    const two = await hashFile(await sparse('plus-one.bin', PIECE_SIZE + 1, Buffer.from([7])));
    expect(two.chunkHashes).toHaveLength(2);
    expect(two.chunkHashes[0]).toBe(one.sha256); // the same zero-filled first piece
    expect(two.chunkHashes[1]).toBe(sha(Buffer.from([7])));
    expect(two.chunkHashes).not.toContain(two.sha256);
    expect(checkManifest([{ path: 'a', ...two }])).toEqual([]);
  }, 120_000); // hashes 200 MiB: a deadline for slow machines, not a timing check

  it('pieces split at any read size (small piece size for the test)', async () => {
    const data = Buffer.from('abcdefghij');
    const file = join(scratch, 'small.bin');
    await writeFile(file, data);
    const hashed = await hashFile(file, 4);
    expect(hashed.chunkHashes).toEqual([sha('abcd'), sha('efgh'), sha('ij')]);
    expect(hashed.sha256).toBe(sha(data));
  });

  it('an empty file has one piece, the hash of nothing', async () => {
    const file = join(scratch, 'empty.bin');
    await writeFile(file, '');
    expect(await hashFile(file)).toEqual({ sha256: sha(''), size: 0, chunkHashes: [sha('')] });
  });
});

describe('building a manifest from a folder', () => {
  it('lists every file with "/" paths in order, keys in the fixed order', async () => {
    const folder = join(scratch, 'game');
    await mkdir(join(folder, 'WTF'), { recursive: true });
    await writeFile(join(folder, 'Wow.exe'), 'exe');
    await writeFile(join(folder, 'WTF', 'Config.wtf'), 'SET locale "enUS"\n');
    const manifest = await buildManifest(folder);
    expect(manifest.map((e: { path: string }) => e.path)).toEqual(['WTF/Config.wtf', 'Wow.exe']);
    expect(Object.keys(manifest[0])).toEqual(['path', 'sha256', 'size', 'chunkHashes']);
    expect(manifest[1]).toEqual({ path: 'Wow.exe', sha256: sha('exe'), size: 3, chunkHashes: [sha('exe')] });
  });
});

describe('manifest rules', () => {
  const h = (c: string) => sha(c);
  const entry = (path: string, extra: Record<string, unknown> = {}) => ({ path, sha256: h(path), size: 10, chunkHashes: [h(path)], ...extra });

  it.each([
    [[entry('Wow.exe'), entry('WTF/Config.wtf')], []],
    [[entry('/Wow.exe')], ['starts with "/"']],
    [[entry('Data/../Wow.exe')], ['has a ".." part']],
    [[entry('./Wow.exe')], ['has a "." part']],
    [[entry('Data//x')], ['has an empty part']],
    [[entry('Data\\x')], ['separate its parts with "/"']],
    [[entry('Wow.exe'), entry('WOW.EXE')], ['repeats entry 0 (ignoring case)']],
    [[entry('a', { sha256: 'ABC' })], ['sha256 must be', 'must equal sha256']],
    [[entry('a', { size: -1 })], ['size must be']],
    [[entry('a', { size: 1.5 })], ['size must be']],
    [[entry('a', { chunkHashes: [] })], ['needs 1 piece hash(es), found 0']],
    [[entry('a', { chunkHashes: [h('other')] })], ['must equal sha256']],
    [[entry('a', { size: PIECE_SIZE * 2 + 1, chunkHashes: [h('1'), h('2')] })], ['needs 3 piece hash(es), found 2']],
    [[entry('a', { size: PIECE_SIZE + 1, chunkHashes: [h('a'), h('2')] })], ['must not list its sha256']],
    [[entry('a', { size: PIECE_SIZE * 10, chunkHashes: Array(10).fill(h('z')) })], []], // repeated pieces are fine
    [[{ sha256: h('a'), path: 'a', size: 10, chunkHashes: [h('a')] }], ['keys must be path, sha256, size, chunkHashes']],
    [{ not: 'a list' }, ['not a JSON array']],
  ])('%j', (manifest, expected) => {
    const problems = checkManifest(manifest);
    expect(problems).toHaveLength(expected.length);
    expected.forEach((text, i) => expect(problems[i]).toContain(text));
  });

  it('every committed manifest obeys the rules', async () => {
    const files = await findManifestFiles(dataDir);
    expect(files).toHaveLength(11);
    for (const file of files) expect(await checkManifestFile(file), file).toEqual([]);
  });

  it('the committed development manifests describe the stand-in game files', async () => {
    for (const { manifest, files } of devManifests()) {
      const committed = JSON.parse(await readFile(join(dataDir, manifest), 'utf8'));
      const expected = files
        .map(({ path, data }: { path: string; data: Buffer }) => ({ path, sha256: sha(data), size: data.length, chunkHashes: [sha(data)] }))
        .sort((a: { path: string }, b: { path: string }) => (a.path < b.path ? -1 : 1));
      expect(committed, manifest).toEqual(expected);
    }
  });
});
