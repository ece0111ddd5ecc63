// The game page's rules: the main button's label and state, the other game's download that blocks
// an install, what the PTR picker and the cog offer.
import type { GameInstall, GameVariant } from '../../../lib/bridge/commands';
import type { GameCatalogEntry, PatchEntry } from '../../../lib/games';
import { formatDownloadError, startRefusalText, type Translator } from '../../../lib/i18n';
import { rejectionMessage } from '../../../lib/rejection';
import type { DownloadMap, DownloadProgress } from '../downloads/downloads';
import { resolveUpdateChain, UpdateChainError } from './updateChain';

export interface ManageView {
  game: GameCatalogEntry;
  install: GameInstall | undefined;
  download: DownloadProgress | undefined;
  variant: GameVariant;
  running: boolean;
  windowShown: boolean;
  timedOut: boolean;
  multipleAllowed: boolean;
  launchBusy: boolean;
  actionBusy: boolean;
  updating: boolean;
}

// Never 100 on the button: the download is not done until the engine says so.
export function buttonPercent(download: Pick<DownloadProgress, 'completedBytes' | 'totalBytes'> | undefined): number {
  if (!download || !download.totalBytes || download.totalBytes <= 0) return 0;
  return Math.min(99, Math.floor((download.completedBytes * 100) / download.totalBytes));
}

// The first download of another game, in ascending id order, that is not failed.
export function otherDownloadId(map: DownloadMap, gameId: number): number | null {
  const ids = [...map.values()]
    .filter((entry) => entry.gameId !== gameId && entry.state !== 'failed')
    .map((entry) => entry.gameId);
  return ids.length === 0 ? null : Math.min(...ids);
}

export function gameNameOrId(games: readonly Pick<GameCatalogEntry, 'id' | 'name'>[], gameId: number): string {
  return games.find((game) => game.id === gameId)?.name ?? `#${gameId}`;
}

export function updateChainOf(view: Pick<ManageView, 'game' | 'install'>): PatchEntry[] | null | undefined {
  return view.install ? resolveUpdateChain(view.game, view.install) : undefined;
}

export const needsUpdate = (view: Pick<ManageView, 'game' | 'install'>) => (updateChainOf(view)?.length ?? 0) > 0;

export const ptrOffered = (game: GameCatalogEntry, install: GameInstall | undefined) =>
  install !== undefined && game.ptr !== undefined && game.ptr.enabled !== false;

export const ptrInstalled = (install: GameInstall | undefined) => install?.ptr !== undefined && install?.ptr !== null;

export const launching = (view: Pick<ManageView, 'running' | 'windowShown' | 'timedOut'>) =>
  view.running && !view.windowShown && !view.timedOut;

export const cogShown = (variant: GameVariant, install: GameInstall | undefined) =>
  variant === 'ptr' ? ptrInstalled(install) : install !== undefined;

export const displayName = (game: GameCatalogEntry, variant: GameVariant) =>
  variant === 'ptr' && game.ptr ? game.ptr.name : game.name;

export const versionText = (game: GameCatalogEntry, variant: GameVariant) =>
  variant === 'ptr' && game.ptr ? game.ptr.version : game.version;

const downloadLabelKeys: Partial<Record<DownloadProgress['state'], string>> = {
  scanning: 'game.scanning',
  extracting: 'game.extracting',
  failed: 'game.failed',
  paused: 'game.paused',
};

export function buttonLabel(view: ManageView, t: Translator): string {
  if (view.download) {
    const key = downloadLabelKeys[view.download.state];
    return key ? t(key) : `${t('game.downloading')} ${buttonPercent(view.download)}%`;
  }
  if (launching(view)) return t('game.launching');
  if (view.running && !view.multipleAllowed) return t('game.running');
  if (view.install && view.variant === 'live' && needsUpdate(view)) return t('game.update');
  if (view.variant === 'ptr') return t(ptrInstalled(view.install) ? 'game.play' : 'game.install_ptr');
  return t(view.install ? 'game.play' : 'game.install');
}

export function buttonDisabled(view: ManageView): boolean {
  return (
    view.launchBusy ||
    view.actionBusy ||
    view.download !== undefined ||
    launching(view) ||
    view.updating ||
    (view.running && !view.multipleAllowed)
  );
}

// The errors that mean the game holds its files: the back end's refusal while the game runs
// (EBUSY), a busy executable (ETXTBSY) and a refused permission (EACCES, EPERM).
export const heldByRunningGame = (message: string) => /\(os error (16|26|13|1)\)/.test(message);

// A refused step reads like a refused install (the one-download rule), a failed download like a
// failed card (its error translated), anything else as its message.
export function updateFailureText(error: unknown, t: Translator): string {
  const fallback = t('game.update_failed');
  if (error instanceof UpdateChainError) {
    if (error.stage === 'start') return startRefusalText(error.reason, fallback, t);
    if (error.stage === 'download') return formatDownloadError(error.message, t) || fallback;
    return error.message || fallback;
  }
  return rejectionMessage(error) || fallback;
}
