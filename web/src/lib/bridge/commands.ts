// The launcher's commands as the pages call them. Each method makes exactly one
// `invoke` with fixed camelCase argument keys and hands back its promise as it
// is: no retries, caching, conversion or error mapping here (the stores and
// pages own those). The names and argument types come from the back end's table
// (../generated/declaredCommands.ts, written by the build).
import type { CommandArgs, CommandName } from '../generated/declaredCommands';
import { invoke } from './core';

export type Locale = 'en' | 'fr' | 'es' | 'ru' | 'pt';
export type CloseBehavior = 'quit' | 'minimize_to_tray';
export type GameLaunchBehavior = 'keep_open' | 'minimize' | 'minimize_to_tray';
export type StartPage = 'home' | 'last_game';
export type GameVariant = 'live' | 'ptr';

export interface AppErrorRecord {
  code: 'network' | 'api' | 'storage' | 'invalid_input' | 'not_authenticated' | 'internal';
  message: string;
  errorId: number | null;
}

export interface GamePtrInstall {
  executable: string;
  subfolder: string;
  version: string;
  last_played?: number | null;
  language?: string | null;
  disable_autologin?: boolean;
  extra_args?: string;
  [key: string]: unknown;
}

export interface GameInstall {
  install_path: string;
  executable: string;
  language: string;
  last_played?: number | null;
  data_version?: number;
  disable_autologin?: boolean;
  extra_args?: string;
  ptr?: GamePtrInstall | null;
  [key: string]: unknown;
}

export interface InstallListEntry {
  game_id: number;
  install: GameInstall;
}

export interface ProbeResult {
  executable: string | null;
  executable_version: string | null;
  version_matches: boolean;
  language: string | null;
}

export interface ManifestEntry {
  path: string;
  sha256: string;
  size: number;
  chunkHashes: string[];
}

export interface PendingDownloadRow {
  gameId: number;
  totalBytes: number;
  totalFiles: number;
  lastCompletedBytes: number;
}

export interface Session {
  email: string;
  service_flags: unknown;
  // Set when the player asked to stay signed in and no keyring could keep the session.
  not_remembered?: boolean;
}

// The start's arguments as the table declares them, with the manifest's entries typed.
export type StartInstallRequest = Omit<CommandArgs['start_install'], 'manifest'> & {
  manifest: ManifestEntry[];
};

export interface MigrationPlan {
  gameId: number;
  installPath: string;
  executable: string;
  language: string;
  dataVersion: number;
}

export interface PendingSettingsTarget {
  gameId: number;
  variant: GameVariant;
}

// A command and, when its row declares arguments, their object as the row types it.
type Request = {
  [C in CommandName]: keyof CommandArgs[C] extends never ? [cmd: C] : [cmd: C, args: CommandArgs[C]];
}[CommandName];

// A typed view of `invoke`: the arguments are held to the back end's table; the
// result shape is the caller's contract with the back end, not something checked here.
function call<T>(...[cmd, args]: Request): Promise<T> {
  return (args === undefined ? invoke(cmd) : invoke(cmd, args)) as Promise<T>;
}

// The settings' getters and setters are called through the settings table (bridge/settings.ts).
export const settingsApi = {
  resetDismissedDialogs: () => call<null>('reset_dismissed_dialogs'),
  getGeolocationIsRussian: () => call<boolean>('get_geolocation_is_russian'),
};

export const gameApi = {
  getInstall: (gameId: number) => call<GameInstall | null>('get_install', { gameId }),
  listInstalls: () => call<InstallListEntry[]>('list_installs'),
  saveInstall: (gameId: number, installPath: string, executable: string, language: string) =>
    call<GameInstall>('save_install', { gameId, installPath, executable, language }),
  launch: (gameId: number, variant: GameVariant, supportsAutologin: boolean) =>
    call<null>('launch_game', { gameId, variant, supportsAutologin }),
  probeInstall: (installPath: string, supportedLanguages: string[], expectedVersion: string) =>
    call<ProbeResult>('probe_install', { installPath, supportedLanguages, expectedVersion }),
  uninstall: (gameId: number, removeFiles: boolean) => call<null>('uninstall_game', { gameId, removeFiles }),
  setLanguage: (gameId: number, language: string) => call<null>('set_game_language', { gameId, language }),
  setExecutable: (gameId: number, executable: string) => call<null>('set_game_executable', { gameId, executable }),
  setInstallPath: (gameId: number, installPath: string) => call<null>('set_game_install_path', { gameId, installPath }),
  setDisableAutologin: (gameId: number, value: boolean) => call<null>('set_game_disable_autologin', { gameId, value }),
  setExtraArgs: (gameId: number, value: string) => call<null>('set_game_extra_args', { gameId, value }),
  setDataVersion: (gameId: number, value: number) => call<null>('set_game_data_version', { gameId, value }),
  setPtrExecutable: (gameId: number, executable: string) =>
    call<null>('set_game_ptr_executable', { gameId, executable }),
  setPtrLanguage: (gameId: number, language: string) => call<null>('set_game_ptr_language', { gameId, language }),
  setPtrDisableAutologin: (gameId: number, value: boolean) =>
    call<null>('set_game_ptr_disable_autologin', { gameId, value }),
  setPtrExtraArgs: (gameId: number, value: string) => call<null>('set_game_ptr_extra_args', { gameId, value }),
  uninstallPtr: (gameId: number, removeFiles: boolean) => call<null>('uninstall_game_ptr', { gameId, removeFiles }),
};

export const systemApi = {
  getDiskInfo: (path: string) => call<unknown>('get_disk_info', { path }),
  showInExplorer: (path: string) => call<unknown>('show_in_explorer', { path }),
  clearGameCache: (installPath: string) => call<unknown>('clear_game_cache', { installPath }),
  getAnalyticsId: () => call<string>('get_analytics_id'),
  exportDiagnostics: (targetPath: string) => call<string>('export_diagnostics', { targetPath }),
  diagnosticsSuggestedFilename: () => call<string>('diagnostics_suggested_filename'),
};

export const downloadApi = {
  aria2Version: () => call<unknown>('aria2_version'),
  // Copies exactly the nine keys: a key the request lacks stays absent on the wire.
  startInstall: (request: StartInstallRequest) =>
    call<null>('start_install', {
      gameId: request.gameId,
      installPath: request.installPath,
      language: request.language,
      executable: request.executable,
      manifest: request.manifest,
      baseUrls: request.baseUrls,
      variant: request.variant,
      ptrSubfolder: request.ptrSubfolder,
      ptrVersion: request.ptrVersion,
    }),
  listActive: () => call<number[]>('list_active_downloads'),
  listPending: () => call<PendingDownloadRow[]>('list_pending_downloads'),
  pauseInstall: (gameId: number) => call<null>('pause_install', { gameId }),
  resumeInstall: (gameId: number) => call<null>('resume_install', { gameId }),
  cancelInstall: (gameId: number, deleteFiles = false) => call<null>('cancel_install', { gameId, deleteFiles }),
  scanInstallPath: (installPath: string, manifest: ManifestEntry[]) =>
    call<number>('scan_install_path', { installPath, manifest }),
};

export const authApi = {
  login: (email: string, password: string, authCode: string, remember: boolean, turnstileToken: string) =>
    call<{ session: Session }>('login', { email, password, authCode, remember, turnstileToken }),
  createAccount: (email: string, password: string, username: string, turnstileToken: string) =>
    call<null>('create_account', { email, password, username, turnstileToken }),
  logout: () => call<null>('logout'),
  getSession: () => call<Session | null>('get_session'),
};

export const realmsApi = {
  getAll: () => call<unknown[]>('get_all_realms'),
  getTotalOnlinePlayerCount: () => call<number>('get_total_online_player_count'),
};

export const newsApi = {
  getLatest: (locale: Locale, count = 4) => call<unknown[]>('get_latest_news', { locale, count }),
};

export const changelogApi = {
  fetch: () => call<unknown[]>('get_changelog'),
};

export const windowApi = {
  openLocate: (gameId: number) => call<null>('open_locate_window_cmd', { gameId }),
  closeLocate: () => call<null>('close_locate_window_cmd'),
  openInstall: (gameId: number) => call<null>('open_install_window_cmd', { gameId }),
  closeInstall: () => call<null>('close_install_window_cmd'),
  openSettings: (gameId: number | null = null, variant: GameVariant | null = null) =>
    call<null>('open_settings_window_cmd', { gameId, variant }),
};

export const migrationApi = {
  legacyStatus: () => call<unknown>('legacy_status'),
  applyMigration: (plans: MigrationPlan[]) =>
    call<{ imported: number; failedGameIds: number[] }>('apply_migration', { plans }),
  skipMigration: () => call<null>('skip_migration'),
  cleanupLegacyInstall: () => call<unknown>('cleanup_legacy_install'),
};

// The seven commands that no wrapper object covers; each caller names its own.
export const getRunningGames = () => call<number[]>('get_running_games');
export const splashLog = (message: string) => call<null>('splash_log', { message });
export const splashDone = () => call<null>('splash_done');
export const shutdownDownloadService = () => call<null>('shutdown_download_service');
export const consumePendingInstallGameId = () => call<number | null>('consume_pending_install_game_id');
export const consumePendingLocateGameId = () => call<number | null>('consume_pending_locate_game_id');
export const consumePendingSettingsGameId = () =>
  call<PendingSettingsTarget | null>('consume_pending_settings_game_id');
// The logo menu opens the settings window on its first tab: gameId null, no variant key.
export const openSettingsWindowFromMenu = () => call<null>('open_settings_window_cmd', { gameId: null });
