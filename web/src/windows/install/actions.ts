// What the install window asks of the back end. A refused start comes back as the text of the
// page's message line (the window shows no toasts).
import { getCurrentWindow } from '../../lib/bridge/core';
import { consumePendingInstallGameId, downloadApi, systemApi, type ManifestEntry } from '../../lib/bridge/commands';
import type { GameCatalogEntry } from '../../lib/games';
import { startRefusalText } from '../../lib/i18n';
import { startInstallRequest } from '../../lib/installRequest';
import { takePendingGame } from '../../lib/pendingGame';
import type { DiskInfo } from './model';

export const takeInstallGame = () => takePendingGame(consumePendingInstallGameId, 'Install');

// The bytes of the manifest already in the folder (a resumed or repaired install counts them).
export const presentBytes = (path: string, manifest: ManifestEntry[]) => downloadApi.scanInstallPath(path, manifest);

export const diskInfo = async (path: string) => (await systemApi.getDiskInfo(path)) as DiskInfo;

// The window goes once the engine has the download; until then the page stays in its starting
// state. null when it went, else what the message line shows.
export async function startInstallAndClose(
  game: GameCatalogEntry,
  installPath: string,
  language: string,
  manifest: ManifestEntry[],
): Promise<string | null> {
  try {
    await downloadApi.startInstall(startInstallRequest({ kind: 'game', game, installPath, language }, manifest));
    await getCurrentWindow().close();
    return null;
  } catch (error) {
    console.warn('[Install] start_install failed', error);
    return startRefusalText(error, 'Failed to start install');
  }
}
