// The launcher settings as the pages see them. Filled from the back end and
// changed only through its commands: a field changes after the command succeeded.
import { writable, type Readable } from 'svelte/store';
import { listen } from '../bridge/core';
import {
  settingsApi, type CloseBehavior, type GameLaunchBehavior, type Locale, type StartPage,
} from '../bridge/commands';
import { currentLocale } from '../i18n';

export interface SettingsState {
  locale: Locale;
  closeBehavior: CloseBehavior;
  gameLaunchBehavior: GameLaunchBehavior;
  autoStart: boolean;
  autoStartMinimized: boolean;
  startPage: StartPage;
  lastSelectedGameId: number;
  downloadSpeedLimit: number;
  defaultInstallDir: string | null;
  allowMultipleLaunches: boolean;
  forceRussianProxy: boolean;
  loaded: boolean;
}

export const initialSettings: Readonly<SettingsState> = {
  locale: 'en',
  closeBehavior: 'minimize_to_tray',
  gameLaunchBehavior: 'keep_open',
  autoStart: false,
  autoStartMinimized: false,
  startPage: 'last_game',
  lastSelectedGameId: 0,
  downloadSpeedLimit: 0,
  defaultInstallDir: null,
  allowMultipleLaunches: false,
  forceRussianProxy: false,
  loaded: false,
};

export interface SettingsStore extends Readable<SettingsState> {
  hydrate(): Promise<void>;
  setLocale(locale: Locale): Promise<void>;
  setCloseBehavior(value: CloseBehavior): Promise<void>;
  setGameLaunchBehavior(value: GameLaunchBehavior): Promise<void>;
  setAutoStart(value: boolean): Promise<void>;
  setAutoStartMinimized(value: boolean): Promise<void>;
  setStartPage(value: StartPage): Promise<void>;
  setLastSelectedGame(gameId: number): void;
  setDownloadSpeedLimit(value: unknown): Promise<void>;
  setDefaultInstallDir(path: string | null | undefined): Promise<void>;
  setAllowMultipleLaunches(value: boolean): Promise<void>;
  setForceRussianProxy(value: boolean): Promise<void>;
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

interface ChangedPayload {
  key?: unknown;
  value?: unknown;
}

export function createSettingsStore(): SettingsStore {
  const { subscribe, update, set } = writable<SettingsState>({ ...initialSettings });
  let listenerAttempted = false;

  function attachChangeListener() {
    if (listenerAttempted) return;
    listenerAttempted = true;
    Promise.resolve()
      .then(() =>
        listen<ChangedPayload>('settings:changed', ({ payload }) => {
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
  async function persist<K extends keyof SettingsState>(
    field: K,
    value: SettingsState[K],
    send: (value: SettingsState[K]) => Promise<unknown>,
  ) {
    await send(value);
    update((s) => ({ ...s, [field]: value }));
  }

  return {
    subscribe,
    async hydrate() {
      attachChangeListener();
      const [
        locale, closeBehavior, gameLaunchBehavior, autoStart, autoStartMinimized, startPage,
        lastSelectedGameId, downloadSpeedLimit, defaultInstallDir, allowMultipleLaunches,
        forceRussianProxy,
      ] = await Promise.all([
        settingsApi.getLocale(),
        settingsApi.getCloseBehavior(),
        settingsApi.getGameLaunchBehavior(),
        settingsApi.getAutoStart(),
        settingsApi.getAutoStartMinimized(),
        settingsApi.getStartPage(),
        settingsApi.getLastSelectedGame(),
        settingsApi.getDownloadSpeedLimit(),
        settingsApi.getDefaultInstallDir(),
        settingsApi.getAllowMultipleLaunches(),
        settingsApi.getForceRussianProxy(),
      ]);
      set({
        locale, closeBehavior, gameLaunchBehavior, autoStart, autoStartMinimized, startPage,
        lastSelectedGameId, downloadSpeedLimit, defaultInstallDir, allowMultipleLaunches,
        forceRussianProxy, loaded: true,
      });
      currentLocale.set(locale);
    },
    async setLocale(locale) {
      await persist('locale', locale, settingsApi.setLocale);
      currentLocale.set(locale);
    },
    setCloseBehavior: (value) => persist('closeBehavior', value, settingsApi.setCloseBehavior),
    setGameLaunchBehavior: (value) =>
      persist('gameLaunchBehavior', value, settingsApi.setGameLaunchBehavior),
    setAutoStart: (value) => persist('autoStart', value, settingsApi.setAutoStart),
    setAutoStartMinimized: (value) =>
      persist('autoStartMinimized', value, settingsApi.setAutoStartMinimized),
    setStartPage: (value) => persist('startPage', value, settingsApi.setStartPage),
    // The one exception: the selection shows at once and is written without waiting.
    setLastSelectedGame(gameId) {
      update((s) => ({ ...s, lastSelectedGameId: gameId }));
      settingsApi
        .setLastSelectedGame(gameId)
        .catch((error) => console.warn('[settings] persist last_selected_game failed:', error));
    },
    setDownloadSpeedLimit: (value) =>
      persist('downloadSpeedLimit', cleanSpeedLimit(value), settingsApi.setDownloadSpeedLimit),
    setDefaultInstallDir: (path) =>
      persist('defaultInstallDir', cleanInstallDir(path), settingsApi.setDefaultInstallDir),
    setAllowMultipleLaunches: (value) =>
      persist('allowMultipleLaunches', value, settingsApi.setAllowMultipleLaunches),
    setForceRussianProxy: (value) =>
      persist('forceRussianProxy', value, settingsApi.setForceRussianProxy),
  };
}

export const settingsStore = createSettingsStore();
