// The launcher settings as the pages see them. Filled from the back end and
// changed only through its commands: a field changes after the command succeeded.
// Which settings there are, their commands and first values: settingTable.ts.
import { writable, type Readable } from 'svelte/store';
import { listen } from '../bridge/core';
import { EVENTS } from '../generated/declaredEvents';
import { type Locale } from '../bridge/commands';
import { readSetting, writeSetting } from '../bridge/settings';
import { currentLocale } from '../i18n';
import {
  initialStoredValues,
  storedFields,
  storedSettings,
  type StoredSettingField,
  type StoredSettingValues,
} from './settingTable';

export type SettingsState = StoredSettingValues & { loaded: boolean };

export const initialSettings: Readonly<SettingsState> = { ...initialStoredValues(), loaded: false };

export interface SettingsStore extends Readable<SettingsState> {
  hydrate(): Promise<void>;
  // The settings that do more than store their value have setters of their own.
  setLocale(locale: Locale): Promise<void>;
  setLastSelectedGame(gameId: number): void;
  setDownloadSpeedLimit(value: unknown): Promise<void>;
  setDefaultInstallDir(path: string | null | undefined): Promise<void>;
  // Any stored setting whose value needs no cleaning, by its field.
  set<K extends StoredSettingField>(field: K, value: StoredSettingValues[K]): Promise<void>;
  // Puts the fields back to their first values.
  reset(fields: StoredSettingField[]): Promise<void[]>;
}

// Whole megabytes per second, never negative; anything that is not a finite
// number counts as unlimited (0) rather than reaching the back end as null.
export function cleanSpeedLimit(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.max(0, Math.floor(value));
}

export function cleanInstallDir(path: string | null | undefined): string | null {
  return typeof path === 'string' && path.trim() !== '' ? path : null;
}

export function createSettingsStore(): SettingsStore {
  const { subscribe, update, set } = writable<SettingsState>({ ...initialSettings });
  let listenerAttempted = false;

  function attachChangeListener() {
    if (listenerAttempted) return;
    listenerAttempted = true;
    Promise.resolve()
      .then(() =>
        listen(EVENTS.settingsChanged, ({ payload }) => {
          // Only this setting is pushed to the other windows.
          if (payload?.key === 'allow_multiple_launches' && typeof payload.value === 'boolean') {
            const value = payload.value;
            update((s) => ({ ...s, allowMultipleLaunches: value }));
          }
        }),
      )
      .catch((error) => console.warn('[settings] attach changed-listener failed', error));
  }

  // Sends the command, then stores the field: a refused change leaves it as it was.
  async function persist<K extends StoredSettingField>(field: K, value: StoredSettingValues[K]) {
    await writeSetting<StoredSettingField>(field, value);
    update((s) => ({ ...s, [field]: value }));
  }

  return {
    subscribe,
    async hydrate() {
      attachChangeListener();
      const values = await Promise.all(storedFields.map((field) => readSetting(field)));
      const loaded = Object.fromEntries(storedFields.map((field, i) => [field, values[i]])) as StoredSettingValues;
      set({ ...loaded, loaded: true });
      currentLocale.set(loaded.locale);
    },
    async setLocale(locale) {
      await persist('locale', locale);
      currentLocale.set(locale);
    },
    // The one exception: the selection shows at once and is written without waiting.
    setLastSelectedGame(gameId) {
      update((s) => ({ ...s, lastSelectedGameId: gameId }));
      writeSetting('lastSelectedGameId', gameId).catch((error) =>
        console.warn('[settings] persist last_selected_game failed:', error),
      );
    },
    setDownloadSpeedLimit: (value) => persist('downloadSpeedLimit', cleanSpeedLimit(value)),
    setDefaultInstallDir: (path) => persist('defaultInstallDir', cleanInstallDir(path)),
    set: persist,
    reset: (fields) => Promise.all(fields.map((field) => persist(field, storedSettings[field].initial))),
  };
}

export const settingsStore = createSettingsStore();
