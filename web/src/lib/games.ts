// The catalogue of the nine game versions, compiled into the pages.
import { readable, type Readable } from 'svelte/store';
import { buildValues, fillBuildValues } from './buildValues';
import contentServers from '../../data/content-servers.json';
import realmNames from '../../data/realm-names.json';

export interface RealmEntry {
  realmid: number;
  realmname: string;
  type: 'pve' | 'pvp' | 'fun';
  rate: string;
  patch_season?: number;
  patch_content?: string;
}

export interface GameExecutables {
  x86: string;
  x64: string;
}

export interface PatchEntry {
  from: number;
  to: number;
  manifest: string;
  bucket_url: string;
  bucket_proxy_url: string;
}

export interface PtrRecord {
  enabled: boolean;
  name: string;
  version: string;
  subfolder: string;
  executable: GameExecutables;
  manifest: string;
  bucket_url: string;
  bucket_proxy_url: string;
}

export interface GameCatalogEntry {
  id: number;
  name: string;
  realms: RealmEntry[];
  supports_autologin?: boolean;
  bucket_url: string;
  bucket_proxy_url: string;
  manifest: string;
  data_version?: number;
  patches?: PatchEntry[];
  icon: string;
  logo: string;
  background: string;
  install_image: string;
  gamecard: string;
  hero?: string;
  version: string;
  executable: GameExecutables;
  supported_languages: string[];
  changelog_key: string;
  ptr?: PtrRecord;
}

const tenLanguages = ['enUS', 'frFR', 'deDE', 'esES', 'esMX', 'ptBR', 'ruRU', 'koKR', 'zhCN', 'zhTW'];

const realmName = (id: number) => (realmNames as Record<string, string>)[String(id)] ?? '';

const testProfile = buildValues.catalog_profile === 'test';

// The test profile's games are on the content stand-in, whose address is known only when it
// runs: the launcher's test pages hand it over (/__test__/test-profile.js) before the modules run.
function contentPatterns(): { content: string; proxy: string } {
  const handed = (globalThis as { __VELKARUNE_TEST_PROFILE__?: { contentUrl?: unknown } }).__VELKARUNE_TEST_PROFILE__;
  if (testProfile && typeof handed?.contentUrl === 'string' && handed.contentUrl !== '') {
    const pattern = `${handed.contentUrl.replace(/\/+$/, '')}/{game}`;
    return { content: pattern, proxy: pattern };
  }
  return { content: buildValues.content_url, proxy: buildValues.content_proxy_url };
}

// The two base addresses of a game: the address patterns with the game's short name on the
// content servers put in for {game}.
function addresses(dir: string) {
  const game = (contentServers as Record<string, string>)[dir];
  const patterns = contentPatterns();
  return {
    bucket_url: fillBuildValues(patterns.content, { game }),
    bucket_proxy_url: fillBuildValues(patterns.proxy, { game }),
  };
}

// The folder-derived fields of an entry; image paths are resolved in `games`.
function entryFiles(dir: string) {
  return {
    ...addresses(dir),
    manifest: `${dir}/manifest.json`,
    icon: `${dir}/icon.avif`,
    logo: `${dir}/logo.avif`,
    background: `${dir}/background.avif`,
    install_image: `${dir}/install.avif`,
    gamecard: `${dir}/gamecard.avif`,
  };
}

const tww = addresses('TheWarWithin');

// Realm fields keep the spellings of the data (realmid/realmname, realmid/name,
// id/name); `normalizeRealms` reads all three.
export const catalog: readonly Record<string, unknown>[] = [
  {
    id: 1,
    name: 'Wrath of the Lich King',
    ...entryFiles('WrathoftheLichKing'),
    realms: [{ realmid: 1, realmname: realmName(1), type: 'pve', rate: 'x5' }],
    version: '3.3.5.12340',
    executable: { x86: 'Wow.exe', x64: 'Wow.exe' },
    supported_languages: ['enUS', 'frFR', 'esES', 'ruRU'],
    changelog_key: 'default',
  },
  {
    id: 2,
    name: 'Cataclysm',
    ...entryFiles('Cataclysm'),
    realms: [{ realmid: 2, realmname: realmName(2), type: 'pve', rate: 'x5' }],
    version: '4.3.4.15995',
    executable: { x86: 'Wow.exe', x64: 'Wow.exe' },
    supported_languages: ['enUS', 'frFR', 'esES', 'ptBR', 'ruRU'],
    changelog_key: 'default',
  },
  {
    id: 3,
    name: 'Mists of Pandaria',
    ...entryFiles('MistsofPandaria'),
    realms: [{ realmid: 3, realmname: realmName(3), type: 'pve', rate: 'x5' }],
    version: '5.4.8.18414',
    executable: { x86: 'Wow.exe', x64: 'Wow64.exe' },
    supported_languages: ['enUS', 'frFR', 'deDE', 'esES', 'esMX', 'ruRU', 'ptBR'],
    changelog_key: 'mop',
  },
  {
    id: 4,
    name: 'Warlords of Draenor',
    ...entryFiles('WarlordsofDraenor'),
    realms: [{ realmid: 7, realmname: realmName(7), type: 'pvp', rate: 'x5' }],
    version: '6.2.3.20779',
    executable: { x86: 'Wow.exe', x64: 'Wow-64.exe' },
    supported_languages: tenLanguages,
    changelog_key: 'default',
  },
  {
    id: 5,
    name: 'Legion',
    ...entryFiles('Legion'),
    realms: [
      { realmid: 12, realmname: realmName(12), type: 'pve', rate: 'x3' },
      { realmid: 16, realmname: realmName(16), type: 'fun', rate: 'x3' },
    ],
    version: '7.3.5.26365',
    executable: { x86: 'Wow.exe', x64: 'Wow-64.exe' },
    supported_languages: tenLanguages,
    changelog_key: 'legion',
  },
  {
    id: 6,
    name: 'Battle for Azeroth',
    ...entryFiles('BattleForAzeroth'),
    realms: [{ realmid: 10, realmname: realmName(10), type: 'pve', rate: 'x3' }],
    version: '8.3.7.33662',
    executable: { x86: 'Wow.exe', x64: 'Wow.exe' },
    supported_languages: tenLanguages,
    changelog_key: 'bfa',
  },
  {
    id: 7,
    name: 'Shadowlands',
    ...entryFiles('Shadowlands'),
    realms: [{ realmid: 8, name: realmName(8), type: 'pve', rate: 'x2' }],
    version: '9.2.7.45745',
    executable: { x86: 'Wow.exe', x64: 'Wow.exe' },
    supported_languages: tenLanguages,
    changelog_key: 'sl',
  },
  {
    id: 8,
    name: 'Dragonflight',
    ...entryFiles('Dragonflight'),
    realms: [{ id: 11, name: realmName(11), type: 'pve', rate: 'x1' }],
    version: '10.2.7.55664',
    executable: { x86: 'Wow.exe', x64: 'Wow.exe' },
    supported_languages: tenLanguages,
    changelog_key: 'df',
  },
  {
    id: 9,
    name: 'The War Within',
    ...entryFiles('TheWarWithin'),
    realms: [{ id: 14, name: realmName(14), type: 'pve', rate: 'x1', patch_season: 2, patch_content: '11.1.5' }],
    supports_autologin: true,
    data_version: 2,
    patches: [
      {
        from: 1,
        to: 2,
        manifest: 'TheWarWithin/patches/v1-to-v2.json',
        bucket_url: `${tww.bucket_url}/Updates/v1-to-v2`,
        bucket_proxy_url: `${tww.bucket_proxy_url}/Updates/v1-to-v2`,
      },
    ],
    hero: 'TheWarWithin/hero.avif',
    version: '11.1.5.61265',
    executable: { x86: 'WoW 11.1.5 - Velkarune.exe', x64: 'WoW 11.1.5 - Velkarune.exe' },
    supported_languages: tenLanguages,
    changelog_key: 'tww',
    ptr: {
      // Offered in the test profile, whose content stand-in serves it.
      enabled: testProfile,
      name: 'PTR 11.2.5 (The War Within)',
      version: '11.2.5.63704',
      subfolder: '_ptr_',
      executable: { x86: 'WoW 11.2.5 PTR - Velkarune.exe', x64: 'WoW 11.2.5 PTR - Velkarune.exe' },
      manifest: 'TheWarWithin/manifest_ptr.json',
      bucket_url: `${tww.bucket_url}/Updates/ptr`,
      bucket_proxy_url: `${tww.bucket_proxy_url}/Updates/ptr`,
    },
  },
];

// Source path of each picture → its served address, fixed by the build.
const imageTable: Record<string, string> = import.meta.glob('../../data/expansions/**/*.avif', {
  eager: true,
  query: '?url',
  import: 'default',
});

export function resolveImageFrom(table: Record<string, string>, path: string): string {
  const suffix = `/data/expansions/${path}`;
  const source = Object.keys(table).find((key) => key.endsWith(suffix));
  return source === undefined ? '' : table[source];
}

export const resolveGameImage = (path: string) => resolveImageFrom(imageTable, path);

const ownText = (record: Record<string, unknown>, key: string) =>
  Object.prototype.hasOwnProperty.call(record, key) ? record[key] : undefined;

export function normalizeRealms(realms: unknown): RealmEntry[] {
  if (!Array.isArray(realms)) return [];
  return realms.map((raw: Record<string, unknown>) => {
    const entry: RealmEntry = {
      realmid: (ownText(raw, 'realmid') ?? ownText(raw, 'id') ?? 0) as number,
      realmname: (ownText(raw, 'realmname') ?? ownText(raw, 'name') ?? '') as string,
      type: raw.type as RealmEntry['type'],
      rate: raw.rate as string,
    };
    if (raw.patch_season !== undefined) entry.patch_season = raw.patch_season as number;
    if (raw.patch_content !== undefined) entry.patch_content = raw.patch_content as string;
    return entry;
  });
}

const imageFields = ['icon', 'logo', 'background', 'install_image', 'gamecard', 'hero'] as const;

export function buildGames(
  records: readonly Record<string, unknown>[],
  resolve: (path: string) => string = resolveGameImage,
): GameCatalogEntry[] {
  return records.map((record) => {
    const game: Record<string, unknown> = { ...record };
    for (const field of imageFields) {
      if (typeof record[field] === 'string') game[field] = resolve(record[field] as string);
    }
    game.realms = normalizeRealms(record.realms);
    return game as unknown as GameCatalogEntry;
  });
}

export const games: Readable<GameCatalogEntry[]> = readable(buildGames(catalog));

// Base addresses in order of preference, empty ones left out.
export function baseUrls(source: { bucket_url?: string; bucket_proxy_url?: string }): string[] {
  return [source.bucket_url, source.bucket_proxy_url].filter(
    (url): url is string => typeof url === 'string' && url !== '',
  );
}
