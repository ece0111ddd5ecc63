// The settings page's pure rules: the game items of the Game tab, the executable check, the
// speed-limit field and the changelog dates. The components only wire these to the stores.
import type { GameVariant } from '../../lib/bridge/commands';
import type { InstallMap } from '../../lib/stores/installs';
import type { GameCatalogEntry } from '../../lib/games';

export type SettingsTab = 'general' | 'downloads' | 'game' | 'changelog' | 'support';

export interface GameItem {
  key: string;
  gameId: number;
  variant: GameVariant;
  name: string;
  game: GameCatalogEntry;
  folder: string;
  executable: string;
  language: string;
  autologinOff: boolean;
  extraArgs: string;
}

export const itemKey = (gameId: number, variant: GameVariant) => `${gameId}-${variant}`;

// The PTR lives in a subfolder of the install folder, joined the platform's way.
export function joinFolder(folder: string, subfolder: string): string {
  if (subfolder === '') return folder;
  if (folder === '') return subfolder;
  return `${folder.replace(/\/+$/, '')}/${subfolder.replace(/^\/+/, '')}`;
}

// Installed editions of the games the catalogue knows, highest game id first, live before PTR.
export function gameItems(records: InstallMap, catalogue: readonly GameCatalogEntry[]): GameItem[] {
  const items: GameItem[] = [];
  const ids = [...records.keys()].filter((id) => catalogue.some((game) => game.id === id)).sort((a, b) => b - a);
  for (const gameId of ids) {
    const install = records.get(gameId)!;
    const game = catalogue.find((entry) => entry.id === gameId)!;
    items.push({
      key: itemKey(gameId, 'live'),
      gameId,
      variant: 'live',
      name: game.name,
      game,
      folder: install.install_path,
      executable: install.executable,
      language: install.language,
      autologinOff: install.disable_autologin ?? false,
      extraArgs: install.extra_args ?? '',
    });
    const ptr = install.ptr;
    if (ptr) {
      items.push({
        key: itemKey(gameId, 'ptr'),
        gameId,
        variant: 'ptr',
        name: game.ptr?.name || `${game.name} PTR`,
        game,
        folder: joinFolder(install.install_path, ptr.subfolder ?? ''),
        executable: ptr.executable ?? '',
        language: ptr.language ? ptr.language : install.language,
        autologinOff: ptr.disable_autologin ?? false,
        extraArgs: ptr.extra_args ?? '',
      });
    }
  }
  return items;
}

// A path in its canonical text form: "." and ".." resolved, runs of "/" and a trailing "/"
// dropped. Letter case is kept: on Linux "Games" and "games" are different folders.
export function canonicalPath(path: string): string {
  const absolute = path.startsWith('/');
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (parts.length > 0 && parts[parts.length - 1] !== '..') parts.pop();
      else if (!absolute) parts.push('..');
      continue;
    }
    parts.push(part);
  }
  const joined = parts.join('/');
  return absolute ? `/${joined}` : joined;
}

// The text after the last separator.
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// The chosen executable's file name when it lies directly in the item's folder, else null.
export function executableInFolder(chosen: string, folder: string): string | null {
  const slash = chosen.lastIndexOf('/');
  const parent = slash < 0 ? '' : chosen.slice(0, slash) || '/';
  if (canonicalPath(parent) !== canonicalPath(folder)) return null;
  return chosen.slice(slash + 1);
}

export const digitsOnly = (text: string) => text.replace(/[^0-9]/g, '');

// The committed speed limit: the digits as a whole number, 0 for nothing readable.
export function speedFromText(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

// A changelog date "YYYY-MM-DD" as midnight UTC, written in the UI locale and read in UTC, so
// the day shown is the day of the text in every time zone.
export function formatReleaseDate(text: string, locale: string): string {
  if (text === '') return '';
  const date = new Date(`${text}T00:00:00Z`);
  if (Number.isNaN(date.getTime())) return text;
  try {
    return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' }).format(
      date,
    );
  } catch {
    return text;
  }
}

export interface ChangelogEntry {
  entryType: string;
  text: string;
}

export interface ChangelogRelease {
  version: string;
  date: string;
  isCurrent: boolean;
  entries: ChangelogEntry[];
}

export type ChangelogState =
  | { kind: 'idle' }
  | { kind: 'loading' }
  | { kind: 'ready'; versions: ChangelogRelease[] }
  | { kind: 'error'; message: string };

export const changelogTypeColours: Readonly<Record<string, string>> = {
  feature: '#86efac',
  fix: '#fca5a5',
  improvement: '#93c5fd',
  breaking: '#fcd34d',
};
