// What the settings window asks of the back end, and how each failure reads. The tabs keep their
// view state; every change goes through saveChange or runAction, which log and toast a failure.
import {
  changelogApi,
  consumePendingSettingsGameId,
  gameApi,
  settingsApi,
  systemApi,
  type PendingSettingsTarget,
} from '../../lib/bridge/commands';
import { desktopDir, dirname, join, openDialog, saveDialog } from '../../lib/bridge/framework';
import { toastFailure, type FailureReport } from '../../lib/failureToast';
import { translate } from '../../lib/i18n';
import { rejectionMessage } from '../../lib/rejection';
import { fieldsResetBy } from '../../lib/stores/settingTable';
import { installs } from '../../lib/stores/installs';
import { settingsStore } from '../../lib/stores/settings';
import type { ChangelogRelease, GameItem } from './model';

// A change: its name in the log, and the call that stores it.
export type Change = [name: string, operation: () => Promise<unknown>];

// Whether the operation succeeded; `saved` runs first (the page flashes "Saved"), a failure is
// logged and toasted.
async function attempt(operation: () => Promise<unknown>, saved: () => void, failure: FailureReport): Promise<boolean> {
  try {
    await operation();
    saved();
    return true;
  } catch (error) {
    toastFailure(failure, error);
    return false;
  }
}

// Answers whether the value was stored.
export const saveChange = (name: string, operation: () => Promise<unknown>, saved: () => void): Promise<boolean> =>
  attempt(operation, saved, { log: `[Settings] ${name} failed`, text: () => translate('settings.save_failed') });

// Tab resets and the dismissed-dialogs reset: as saveChange, with their own log line and toast.
export async function runAction(logLine: string, operation: () => Promise<unknown>, saved: () => void): Promise<void> {
  await attempt(operation, saved, { log: logLine, text: () => translate('settings.action_failed') });
}

// The game and edition the window was opened for, if any (handed over once).
export async function takeSettingsTarget(): Promise<PendingSettingsTarget | null> {
  try {
    return await consumePendingSettingsGameId();
  } catch (error) {
    console.warn('[settings] pending-game drain failed', error);
    return null;
  }
}

// Whether the country lookup locks the proxy flag; undefined when the lookup failed (logged).
export async function geolocationLocks(): Promise<boolean | undefined> {
  try {
    return (await settingsApi.getGeolocationIsRussian()) === true;
  } catch (error) {
    console.warn('[settings] getGeolocationIsRussian failed', error);
    return undefined;
  }
}

export const resetDismissedDialogs = () => settingsApi.resetDismissedDialogs();

export const resetGeneralSettings = () =>
  Promise.all([settingsStore.reset(fieldsResetBy('general')), settingsApi.resetDismissedDialogs()]);

// A locked proxy flag is the country lookup's, not the player's, and stays.
export const resetDownloadSettings = (proxyLocked: boolean) =>
  settingsStore.reset(fieldsResetBy('downloads').filter((field) => !(proxyLocked && field === 'forceRussianProxy')));

export async function fetchChangelog(): Promise<ChangelogRelease[]> {
  const versions = (await changelogApi.fetch()) as ChangelogRelease[];
  return Array.isArray(versions) ? versions : [];
}

// A chosen path, or null (cancelled, nothing chosen, or the dialog failed: logged with its line).
export async function pickPath(options: Parameters<typeof openDialog>[0], failureLine: string): Promise<string | null> {
  try {
    const answer = await openDialog(options);
    return typeof answer === 'string' && answer !== '' ? answer : null;
  } catch (error) {
    console.warn(failureLine, error);
    return null;
  }
}

export const installPathChange = (item: GameItem, folder: string): Change => [
  'setInstallPath',
  () => gameApi.setInstallPath(item.gameId, folder),
];

type EditionSetter<V> = [name: string, set: (gameId: number, value: V) => Promise<unknown>];

// Each field of an edition's record has the live record's command and the PTR's.
const editionChange =
  <V>(live: EditionSetter<V>, ptr: EditionSetter<V>) =>
  (item: GameItem, value: V): Change => {
    const [name, set] = item.variant === 'live' ? live : ptr;
    return [name, () => set(item.gameId, value)];
  };

export const executableChange = editionChange(
  ['setExecutable', gameApi.setExecutable],
  ['setPtrExecutable', gameApi.setPtrExecutable],
);
export const languageChange = editionChange(
  ['setLanguage', gameApi.setLanguage],
  ['setPtrLanguage', gameApi.setPtrLanguage],
);
// The value is "autologin disabled".
export const autologinChange = editionChange(
  ['setDisableAutologin', gameApi.setDisableAutologin],
  ['setPtrDisableAutologin', gameApi.setPtrDisableAutologin],
);
export const extraArgsChange = editionChange(
  ['setExtraArgs', gameApi.setExtraArgs],
  ['setPtrExtraArgs', gameApi.setPtrExtraArgs],
);

export type ConfirmKind = 'uninstall' | 'uninstall_ptr' | 'reset';

// The reset removes the record and keeps the files, as an uninstall without them.
export async function confirmGameAction(kind: ConfirmKind, gameId: number, removeFiles: boolean): Promise<void> {
  try {
    if (kind === 'uninstall') await installs.uninstall(gameId, removeFiles);
    else if (kind === 'uninstall_ptr') await gameApi.uninstallPtr(gameId, false);
    else await installs.uninstall(gameId, false);
  } catch (error) {
    toastFailure(
      {
        log: '[Settings] confirm action failed',
        text: (reason) => rejectionMessage(reason) || String(reason ?? '') || translate('settings.action_failed'),
      },
      error,
    );
  }
}

// Where the player saves the diagnostics archive, suggested on the desktop; null when none (the
// dialog cancelled, or it failed: logged).
export async function chooseDiagnosticsTarget(): Promise<string | null> {
  try {
    const [desktop, suggested] = await Promise.all([desktopDir(), systemApi.diagnosticsSuggestedFilename()]);
    const defaultPath = await join(desktop, suggested);
    // Titled like the button that opens it: without a title the desktop names the program.
    return await saveDialog({
      title: translate('settings.support.export_action'),
      defaultPath,
      filters: [{ name: 'ZIP archive', extensions: ['zip'] }],
    });
  } catch (error) {
    console.warn('[settings] save dialog failed', error);
    return null;
  }
}

// The archive's path as written; undefined when the export failed (toasted).
export async function writeDiagnostics(target: string): Promise<string | undefined> {
  try {
    return await systemApi.exportDiagnostics(target);
  } catch (error) {
    toastFailure(
      {
        log: '[settings] export diagnostics failed',
        text: (reason) => rejectionMessage(reason) || translate('settings.support.export_error'),
      },
      error,
    );
    return undefined;
  }
}

// The archive's folder by the platform's path rules (the archive path itself is a file).
export async function showExportFolder(archive: string): Promise<void> {
  try {
    await systemApi.showInExplorer(await dirname(archive));
  } catch (error) {
    console.warn('[settings] open export folder failed', error);
  }
}
