// What the locate window asks of the back end. A failed save comes back as the text of the page's
// message line (the window shows no toasts).
import { getCurrentWindow } from '../../lib/bridge/core';
import { consumePendingLocateGameId, gameApi } from '../../lib/bridge/commands';
import type { GameCatalogEntry } from '../../lib/games';
import { takePendingGame } from '../../lib/pendingGame';
import { rejectionMessage } from '../../lib/rejection';

export const takeLocateGame = () => takePendingGame(consumePendingLocateGameId, 'Locate');

export const probeFolder = (path: string, game: GameCatalogEntry) =>
  gameApi.probeInstall(path, game.supported_languages, game.version);

// The window goes once the record is saved. null when it went, else what the message line shows.
export async function saveInstallAndClose(
  gameId: number,
  path: string,
  executable: string,
  language: string,
): Promise<string | null> {
  try {
    await gameApi.saveInstall(gameId, path, executable, language);
    await getCurrentWindow().close();
    return null;
  } catch (error) {
    return rejectionMessage(error) || 'Save failed';
  }
}
