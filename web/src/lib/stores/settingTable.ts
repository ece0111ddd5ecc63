// Every launcher setting as the pages know it: the commands that read and write it, the setter's
// argument key and the value it reads as before anything is stored. The back end declares the
// same settings once (`launcher-harness --print-settings`); web_settings_contract holds this table
// to it. The settings' commands are called through their rows (bridge/settings.ts); the settings
// store, its resets and the page tests' stand-in are built from storedSettings; the dismissed-dialog
// flags are read where their dialogs are.
import type { CloseBehavior, GameLaunchBehavior, Locale, StartPage } from '../bridge/commands';

// The settings page's tabs whose "Reset to defaults" puts a setting back to its first value.
export type ResetBy = 'general' | 'downloads';

export interface SettingRow<T> {
  key: string;
  getter: string;
  setter: string;
  argument: string;
  initial: T;
  resetBy?: ResetBy;
}

interface RowOptions {
  argument?: string;
  getter?: string;
  setter?: string;
  resetBy?: ResetBy;
}

function row<T>(key: string, initial: T, options: RowOptions = {}): SettingRow<T> {
  return {
    key,
    getter: options.getter ?? `get_${key}`,
    setter: options.setter ?? `set_${key}`,
    argument: options.argument ?? 'value',
    initial,
    resetBy: options.resetBy,
  };
}

export const storedSettings = {
  locale: row<Locale>('locale', 'en', { argument: 'locale' }),
  closeBehavior: row<CloseBehavior>('close_behavior', 'minimize_to_tray', { resetBy: 'general' }),
  gameLaunchBehavior: row<GameLaunchBehavior>('game_launch_behavior', 'keep_open', { resetBy: 'general' }),
  autoStart: row<boolean>('auto_start', false, { resetBy: 'general' }),
  autoStartMinimized: row<boolean>('auto_start_minimized', false, { resetBy: 'general' }),
  startPage: row<StartPage>('start_page', 'last_game', { resetBy: 'general' }),
  lastSelectedGameId: row<number>('last_selected_game_id', 0, {
    getter: 'get_last_selected_game', setter: 'set_last_selected_game', argument: 'gameId',
  }),
  downloadSpeedLimit: row<number>('download_speed_limit_mbps', 0, {
    getter: 'get_download_speed_limit', setter: 'set_download_speed_limit', resetBy: 'downloads',
  }),
  defaultInstallDir: row<string | null>('default_install_dir', null, { resetBy: 'downloads' }),
  allowMultipleLaunches: row<boolean>('allow_multiple_launches', false, { resetBy: 'general' }),
  forceRussianProxy: row<boolean>('force_russian_proxy', false, { resetBy: 'downloads' }),
};

export const dialogFlags = {
  dismissedCloseDialog: row<boolean>('dismissed_close_dialog', false),
  dismissedPtrWarning: row<boolean>('dismissed_ptr_warning', false),
};

export const settingTable = { ...storedSettings, ...dialogFlags };

type ValuesOf<T> = { [K in keyof T]: T[K] extends SettingRow<infer V> ? V : never };

// Every setting's field with its value type.
export type SettingValues = ValuesOf<typeof settingTable>;
export type SettingField = keyof SettingValues;

// The settings store's fields with their value types.
export type StoredSettingValues = ValuesOf<typeof storedSettings>;
export type StoredSettingField = keyof StoredSettingValues;

export const storedFields = Object.keys(storedSettings) as StoredSettingField[];

// Each stored field's value before anything is stored.
export function initialStoredValues(): StoredSettingValues {
  return Object.fromEntries(storedFields.map((field) => [field, storedSettings[field].initial])) as StoredSettingValues;
}

// The stored fields a tab's reset puts back, in the table's order.
export function fieldsResetBy(tab: ResetBy): StoredSettingField[] {
  return storedFields.filter((field) => storedSettings[field].resetBy === tab);
}
