// The game a child window (install, locate) was opened for: the back end hands its id over once,
// and the page shows only a message when there is none or the catalogue does not know it.
import { get } from 'svelte/store';
import { games, type GameCatalogEntry } from './games';

export type PendingGame = { game: GameCatalogEntry; message?: undefined } | { game?: undefined; message: string };

export async function takePendingGame(
  consume: () => Promise<number | null>,
  windowName: 'Install' | 'Locate',
): Promise<PendingGame> {
  let gameId: number | null = null;
  try {
    gameId = await consume();
  } catch (error) {
    console.warn(`[${windowName}] failed to read pending game id`, error);
  }
  if (gameId === null || gameId === undefined) {
    return { message: `No pending game id — the ${windowName} window was opened without context.` };
  }
  const game = get(games).find((entry) => entry.id === gameId);
  return game ? { game } : { message: `Unknown game id ${gameId}` };
}
