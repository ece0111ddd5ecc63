// What the home view derives from the catalogue, the installs and the realm list.
import type { GameCatalogEntry } from '../../lib/games';
import type { RealmStatus } from './queries';

export const featuredGameId = 9;

// Installed games first, then the newest versions first.
export function archivedGames(
  games: readonly GameCatalogEntry[],
  installed: (id: number) => boolean,
): GameCatalogEntry[] {
  return games
    .filter((game) => game.id !== featuredGameId)
    .sort((a, b) => Number(installed(b.id)) - Number(installed(a.id)) || b.id - a.id);
}

export function contentVersion(game: GameCatalogEntry): string {
  const patch = game.realms[0]?.patch_content;
  if (patch) return patch;
  const parts = game.version.split('.');
  return parts.length >= 3 ? parts.slice(0, 3).join('.') : game.version;
}

// Players on the featured game's realms; none when the list is missing or names none of them.
export function liveCount(game: GameCatalogEntry, realms: readonly RealmStatus[] | undefined): number | null {
  if (!realms) return null;
  const ids = new Set(game.realms.map((realm) => realm.realmid));
  const matching = realms.filter((realm) => ids.has(realm.id));
  return matching.length ? matching.reduce((sum, realm) => sum + (realm.players_online ?? 0), 0) : null;
}

// "Patch: 3.3.5 Build: 12340" from 3.3.5.12340; a shorter version is shown whole.
export function versionLabel(version: string, patchText: string, buildText: string): string {
  const parts = version.split('.');
  if (parts.length >= 4) return `${patchText} ${parts.slice(0, 3).join('.')} ${buildText} ${parts[3]}`;
  return `${patchText} ${version}`;
}
