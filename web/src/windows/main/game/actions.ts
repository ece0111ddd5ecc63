// What the game page asks of the back end, and how each failure reads. The components keep the
// busy flags and dialogs; these calls log and toast their own failures and never reject.
import {
  downloadApi,
  gameApi,
  systemApi,
  windowApi,
  type GameInstall,
  type GameVariant,
} from '../../../lib/bridge/commands';
import { readSetting, writeSetting } from '../../../lib/bridge/settings';
import { join } from '../../../lib/bridge/framework';
import { recordTextOr, toastFailure } from '../../../lib/failureToast';
import type { GameCatalogEntry, PatchEntry, PtrRecord } from '../../../lib/games';
import { startRefusalText, translate } from '../../../lib/i18n';
import { startInstallRequest } from '../../../lib/installRequest';
import { loadManifest } from '../../../lib/manifests';
import { recordMessage } from '../../../lib/rejection';
import { installs } from '../../../lib/stores/installs';
import { toastStore } from '../../../lib/stores/toast';
import { heldByRunningGame, updateFailureText } from './model';
import { applyUpdateChain, cancelledMessage } from './updateChain';

export function openLocate(gameId: number): void {
  windowApi.openLocate(gameId).catch((error) => console.error('open locate', error));
}

export function openInstall(gameId: number): void {
  windowApi.openInstall(gameId).catch((error) => console.error('open install', error));
}

export function openGameSettings(gameId: number, variant: GameVariant): void {
  windowApi
    .openSettings(gameId, variant)
    .catch((error) => console.warn('[GameManage] open game settings failed', error));
}

// Whether the launch went out (a refused one is toasted).
export async function launchGame(
  game: Pick<GameCatalogEntry, 'id' | 'supports_autologin'>,
  variant: GameVariant,
): Promise<boolean> {
  try {
    await gameApi.launch(game.id, variant, game.supports_autologin ?? false);
    return true;
  } catch (error) {
    toastFailure({ text: recordTextOr(translate('common.launch_failed')) }, error);
    return false;
  }
}

// A setting that cannot be read lets the PTR start: the warning is a courtesy, not a lock.
export async function ptrWarningDismissed(): Promise<boolean> {
  try {
    return await readSetting('dismissedPtrWarning');
  } catch (error) {
    console.warn('[GameManage] PTR warning gate read failed', error);
    return true;
  }
}

export function rememberPtrWarningDismissed(): void {
  writeSetting('dismissedPtrWarning', true).catch((error) =>
    console.warn('[GameManage] persist PTR warning dismissal failed', error),
  );
}

// The PTR goes into its subfolder of the live install, in the live install's language.
export async function installPtr(gameId: number, record: GameInstall, ptr: PtrRecord): Promise<void> {
  try {
    const manifest = await loadManifest(ptr.manifest);
    if (manifest.length === 0) {
      toastFailure({ text: translate('common.ptr_manifest_missing') });
      return;
    }
    const installPath = await join(record.install_path, ptr.subfolder);
    await downloadApi.startInstall(
      startInstallRequest({ kind: 'ptr', gameId, ptr, installPath, language: record.language }, manifest),
    );
  } catch (error) {
    toastFailure(
      {
        log: '[GameManage] PTR install failed',
        text: (reason) => startRefusalText(reason, translate('common.ptr_install_failed')),
      },
      error,
    );
  }
}

// A chain the player cancelled (from the download card) ends without a toast.
export async function runUpdate(
  game: GameCatalogEntry,
  record: GameInstall,
  chain: readonly PatchEntry[],
): Promise<void> {
  try {
    await applyUpdateChain(game, record, chain);
    toastStore.success(translate('game.update_success'));
  } catch (error) {
    if ((error as { message?: unknown })?.message !== cancelledMessage) {
      toastFailure(
        { log: '[GameManage] update chain failed', text: (reason) => updateFailureText(reason, translate) },
        error,
      );
    }
  }
}

// The folder the menu acts on; the PTR's is its subfolder, joined by the platform's rules.
async function editionFolder(install: GameInstall | undefined, variant: GameVariant): Promise<string | null> {
  if (!install) return null;
  if (variant === 'live') return install.install_path;
  return install.ptr ? join(install.install_path, install.ptr.subfolder) : null;
}

// A running game holding its files is named as such; anything else reads as its own message.
const heldOr = (fallback: string) => (reason: unknown) => {
  const message = recordMessage(reason) ?? '';
  return heldByRunningGame(message) ? translate('clear_cache.error_game_running') : message || fallback;
};

export async function showInExplorer(install: GameInstall | undefined, variant: GameVariant): Promise<void> {
  try {
    const path = await editionFolder(install, variant);
    if (path !== null) await systemApi.showInExplorer(path);
  } catch (error) {
    toastFailure(
      { log: '[GameManage] show-in-explorer failed', text: translate('common.show_in_explorer_failed') },
      error,
    );
  }
}

export async function clearCache(install: GameInstall | undefined, variant: GameVariant): Promise<void> {
  try {
    const path = await editionFolder(install, variant);
    if (path === null) return;
    await systemApi.clearGameCache(path);
    toastStore.success(translate('clear_cache.success'));
  } catch (error) {
    toastFailure({ log: '[GameManage] clear-cache failed', text: heldOr(translate('clear_cache.error')) }, error);
  }
}

// Uninstall and the settings reset both remove the edition's record (the reset keeps the files).
// `answered` runs as the answer comes, before its toast: the dialog closes as the toast shows.
export async function removeEdition(
  gameId: number,
  variant: GameVariant,
  which: 'uninstall' | 'reset_settings',
  removeFiles: boolean,
  answered: () => void,
): Promise<void> {
  try {
    if (variant === 'ptr') await gameApi.uninstallPtr(gameId, removeFiles);
    else await installs.uninstall(gameId, removeFiles);
    answered();
    if (which === 'reset_settings') toastStore.success(translate('reset_settings.success'));
  } catch (error) {
    answered();
    if (which === 'reset_settings') {
      toastFailure(
        { log: '[GameManage] reset-settings failed', text: recordTextOr(translate('reset_settings.error')) },
        error,
      );
    } else {
      toastFailure({ log: '[GameManage] uninstall failed', text: heldOr(translate('common.uninstall_failed')) }, error);
    }
  }
}
