// What a download card asks of the engine, and how each failure reads. The card keeps its busy
// flag and its confirmation; these calls log (and, where the player asked, toast) their failures
// and never reject.
import { downloadApi } from '../../../lib/bridge/commands';
import { toastFailure } from '../../../lib/failureToast';
import { fillPlaceholders, translate } from '../../../lib/i18n';
import { toastStore } from '../../../lib/stores/toast';

// The card shows the state the engine reports next; a refused pause or resume changes nothing.
export async function pauseOrResume(gameId: number, paused: boolean): Promise<void> {
  try {
    if (paused) await downloadApi.resumeInstall(gameId);
    else await downloadApi.pauseInstall(gameId);
  } catch (error) {
    console.error('[DownloadCard] pause/resume failed', error);
  }
}

export async function retryDownload(gameId: number): Promise<void> {
  try {
    await downloadApi.resumeInstall(gameId);
  } catch (error) {
    toastFailure({ log: '[DownloadCard] retry failed', text: translate('downloader.error._fallback') }, error);
  }
}

// Whether the download was paused for the question (a refused pause asks all the same).
export async function pauseBeforeCancel(gameId: number): Promise<boolean> {
  try {
    await downloadApi.pauseInstall(gameId);
    return true;
  } catch (error) {
    console.error('[DownloadCard] pause-before-cancel failed', error);
    return false;
  }
}

export function resumeAfterKeeping(gameId: number): void {
  downloadApi
    .resumeInstall(gameId)
    .catch((error) => console.error('[DownloadCard] resume-after-confirm-cancel failed', error));
}

export async function cancelDownload(game: { id: number; name: string }, deleteFiles: boolean): Promise<void> {
  try {
    await downloadApi.cancelInstall(game.id, deleteFiles);
    toastStore.success(fillPlaceholders(translate('downloader.cancel_success'), { game: game.name }));
  } catch (error) {
    toastFailure({ log: '[DownloadCard] cancel failed', text: translate('downloader.cancel_failed') }, error);
  }
}
