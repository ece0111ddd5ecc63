import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./bridge/core', () => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
}));

import { invoke } from './bridge/core';
import { baseUrls, buildGames, catalog, games, normalizeRealms, resolveGameImage, resolveImageFrom } from './games';
import { findManifestSource, loadManifest, manifestTable } from './manifests';

beforeEach(() => {
  vi.mocked(invoke).mockClear();
});

describe('catalogue', () => {
  it('holds the nine versions in id order with their fixed facts', () => {
    const list = get(games);
    expect(list.map((g) => [g.id, g.name, g.version, g.executable.x64, g.changelog_key])).toEqual([
      [1, 'Wrath of the Lich King', '3.3.5.12340', 'Wow.exe', 'default'],
      [2, 'Cataclysm', '4.3.4.15995', 'Wow.exe', 'default'],
      [3, 'Mists of Pandaria', '5.4.8.18414', 'Wow64.exe', 'mop'],
      [4, 'Warlords of Draenor', '6.2.3.20779', 'Wow-64.exe', 'default'],
      [5, 'Legion', '7.3.5.26365', 'Wow-64.exe', 'legion'],
      [6, 'Battle for Azeroth', '8.3.7.33662', 'Wow.exe', 'bfa'],
      [7, 'Shadowlands', '9.2.7.45745', 'Wow.exe', 'sl'],
      [8, 'Dragonflight', '10.2.7.55664', 'Wow.exe', 'df'],
      [9, 'The War Within', '11.1.5.61265', 'WoW 11.1.5 - Velkarune.exe', 'tww'],
    ]);
    expect(list.map((g) => g.realms.map((r) => [r.realmid, r.type, r.rate]))).toEqual([
      [[1, 'pve', 'x5']],
      [[2, 'pve', 'x5']],
      [[3, 'pve', 'x5']],
      [[7, 'pvp', 'x5']],
      [
        [12, 'pve', 'x3'],
        [16, 'fun', 'x3'],
      ],
      [[10, 'pve', 'x3']],
      [[8, 'pve', 'x2']],
      [[11, 'pve', 'x1']],
      [[14, 'pve', 'x1']],
    ]);
    for (const game of list) {
      expect(
        game.realms.every((r) => r.realmname !== ''),
        game.name,
      ).toBe(true);
      expect(game.bucket_url).toMatch(/^http:\/\/[^/]+$/);
      expect(game.bucket_proxy_url).toMatch(/^http:\/\/[^/]+$/);
      for (const image of [game.icon, game.logo, game.background, game.install_image, game.gamecard]) {
        expect(image, game.name).not.toBe('');
      }
      expect(game.supported_languages.length).toBeGreaterThanOrEqual(4);
    }
    const tww = list[8];
    expect(tww.realms[0]).toMatchObject({ patch_season: 2, patch_content: '11.1.5' });
    expect(tww.supports_autologin).toBe(true);
    expect(tww.data_version).toBe(2);
    expect(tww.patches![0]).toMatchObject({ from: 1, to: 2, bucket_url: `${tww.bucket_url}/Updates/v1-to-v2` });
    expect(tww.ptr).toMatchObject({
      enabled: false,
      subfolder: '_ptr_',
      bucket_proxy_url: `${tww.bucket_proxy_url}/Updates/ptr`,
    });
    expect(tww.hero).not.toBe('');
    expect(list.filter((g) => g.hero !== undefined).map((g) => g.id)).toEqual([9]);
    expect(list.filter((g) => g.supports_autologin !== undefined).map((g) => g.id)).toEqual([9]);
  });

  it('keeps the raw realm spellings of the data', () => {
    const spelled = catalog.map((entry) =>
      Object.keys((entry.realms as object[])[0])
        .slice(0, 2)
        .join('/'),
    );
    expect(spelled).toEqual([
      'realmid/realmname',
      'realmid/realmname',
      'realmid/realmname',
      'realmid/realmname',
      'realmid/realmname',
      'realmid/realmname',
      'realmid/name',
      'id/name',
      'id/name',
    ]);
  });

  it.each([
    [[{ id: 4, name: 'A', type: 'pve', rate: 'x1' }], [{ realmid: 4, realmname: 'A', type: 'pve', rate: 'x1' }]],
    [[{ realmid: 5, name: 'B', type: 'pvp', rate: 'x2' }], [{ realmid: 5, realmname: 'B', type: 'pvp', rate: 'x2' }]],
    [[{ type: 'fun', rate: 'x3' }], [{ realmid: 0, realmname: '', type: 'fun', rate: 'x3' }]],
    [
      [{ realmid: 6, id: 7, realmname: 'C', name: 'D', type: 'pve', rate: 'x1', patch_season: 1 }],
      [{ realmid: 6, realmname: 'C', type: 'pve', rate: 'x1', patch_season: 1 }],
    ],
    ['not a list', []],
    [null, []],
  ])('normalizeRealms(%j)', (given, expected) => {
    expect(normalizeRealms(given)).toEqual(expected);
  });

  it('resolves an image by the first source path ending with its suffix; unknown paths give the empty text', () => {
    const table = {
      '../../data/expansions/Legion/icon.avif': '/assets/icon-AAAAAAAA.avif',
      '../../data/expansions/TheWarWithin/hero.avif': '/assets/hero-BBBBBBBB.avif',
    };
    expect(resolveImageFrom(table, 'Legion/icon.avif')).toBe('/assets/icon-AAAAAAAA.avif');
    expect(resolveImageFrom(table, 'icon.avif')).toBe('');
    expect(resolveImageFrom(table, 'Legion/logo.avif')).toBe('');
    expect(resolveGameImage('Nowhere/icon.avif')).toBe('');
    const [game] = buildGames([{ id: 1, icon: 'Legion/icon.avif', logo: 'x.avif', realms: 'bad' }], (p) =>
      resolveImageFrom(table, p),
    );
    expect(game).toMatchObject({ icon: '/assets/icon-AAAAAAAA.avif', logo: '', realms: [] });
    expect(game).not.toHaveProperty('hero');
  });

  it('every game picture of the data folder is in the image table (46: five per game and the hero)', () => {
    const images = import.meta.glob('../../data/expansions/**/*.avif');
    expect(Object.keys(images)).toHaveLength(46);
  });

  it('base addresses keep their order and drop empty ones', () => {
    expect(baseUrls({ bucket_url: 'http://a', bucket_proxy_url: 'http://b' })).toEqual(['http://a', 'http://b']);
    expect(baseUrls({ bucket_url: '', bucket_proxy_url: 'http://b' })).toEqual(['http://b']);
  });
});

describe('loadManifest', () => {
  it("lists the games' manifests in source order, then the patches", () => {
    const sources = manifestTable.map(([source]) => source.replace('../../data/expansions/', ''));
    expect(sources).toHaveLength(11);
    expect(sources.slice(0, 10)).toEqual([...sources.slice(0, 10)].sort());
    expect(sources).toContain('TheWarWithin/manifest_ptr.json');
    expect(sources[10]).toBe('TheWarWithin/patches/v1-to-v2.json');
  });

  it('takes the first source that ends with the suffix', () => {
    const table = [
      ['../../data/expansions/TheWarWithin/manifest.json', 0],
      ['../../data/expansions/TheWarWithin/manifest_ptr.json', 1],
      ['../../data/expansions/TheWarWithin/patches/v1-to-v2.json', 2],
    ] as const;
    expect(findManifestSource(table, 'TheWarWithin/manifest.json')).toBe(0);
    expect(findManifestSource(table, 'TheWarWithin/manifest_ptr.json')).toBe(1);
    expect(findManifestSource(table, 'manifest.json')).toBe(-1);
    expect(findManifestSource(table, 'Legion/manifest.json')).toBe(-1);
  });

  it('loads the full manifest, not the PTR one; an unknown path gives the empty list', async () => {
    const full = await loadManifest('TheWarWithin/manifest.json');
    expect(full.map((e) => e.path)).toContain('WoW 11.1.5 - Velkarune.exe');
    expect(full.map((e) => e.path)).not.toContain('WoW 11.2.5 PTR - Velkarune.exe');
    const ptr = await loadManifest('TheWarWithin/manifest_ptr.json');
    expect(ptr.map((e) => e.path).sort()).toEqual(['WTF/Config.wtf', 'WoW 11.2.5 PTR - Velkarune.exe']);
    const patch = await loadManifest('TheWarWithin/patches/v1-to-v2.json');
    const live = full.find((e) => e.path === 'WoW 11.1.5 - Velkarune.exe')!;
    expect(patch).toHaveLength(1);
    expect(patch[0]).toMatchObject({ path: live.path, size: live.size });
    expect(patch[0].sha256).not.toBe(live.sha256);
    expect(await loadManifest('Nowhere/manifest.json')).toEqual([]);
    expect(await loadManifest('TheWarWithin/manifest.json')).toBe(full);
  });

  it('each full manifest holds its x64 executable and a WTF configuration file; executables are spelled as the manifests spell them', async () => {
    const spelledAsListed = (names: string[], paths: string[]) =>
      names.map((name) => paths.find((p) => p.toLowerCase() === name.toLowerCase()) ?? name);
    for (const game of get(games)) {
      const listed = (await loadManifest(game.manifest)).map((e) => e.path);
      const names = [game.executable.x64, game.executable.x86];
      // The record names the executable as the catalogue spells it, and Linux file names have a case.
      expect(spelledAsListed(names, listed), game.name).toEqual(names);
      expect(listed, game.name).toContain(game.executable.x64);
      if (game.ptr) {
        const ptrListed = (await loadManifest(game.ptr.manifest)).map((e) => e.path);
        expect(ptrListed, game.name).toContain(game.ptr.executable.x64);
      }
      const paths = listed.map((p) => p.toLowerCase());
      expect(
        paths.some((p) => p.startsWith('wtf/')),
        game.name,
      ).toBe(true);
      if (game.id >= 4)
        expect(paths, game.name).toEqual(expect.arrayContaining(['data/config.zip', 'data/indices.zip']));
    }
  });
});
