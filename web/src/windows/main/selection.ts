// The game main shows (none: the home page). Only main selects a game, so the settings write that a
// selection makes stays out of the catalogue the child windows load.
import { derived, writable, type Readable } from 'svelte/store';
import { games, type GameCatalogEntry } from '../../lib/games';
import { settingsStore } from '../../lib/stores/settings';

export const selectedGameId = writable<number | null>(null);

export const selectedGame: Readable<GameCatalogEntry | null> = derived([games, selectedGameId], ([list, id]) =>
  id === null ? null : (list.find((game) => game.id === id) ?? null),
);

// Shows the game at once; the stored choice is written in the background.
export function selectGame(gameId: number): void {
  selectedGameId.set(gameId);
  settingsStore.setLastSelectedGame(gameId);
}

export function clearSelectedGame(): void {
  selectedGameId.set(null);
}
