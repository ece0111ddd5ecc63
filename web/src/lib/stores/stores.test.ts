import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (event: { event: string; id: number; payload: unknown }) => void;
const bridge = vi.hoisted(() => ({
  handlers: new Map<string, Handler>(),
  answers: new Map<string, (args: Record<string, unknown> | undefined) => unknown>(),
}));

vi.mock('../bridge/core', () => ({
  invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    const answer = bridge.answers.get(cmd);
    if (!answer) throw new Error(`unexpected ${cmd}`);
    return answer(args);
  }),
  listen: vi.fn(async (event: string, handler: Handler) => {
    bridge.handlers.set(event, handler);
    return () => bridge.handlers.delete(event);
  }),
}));

import { invoke, listen } from '../bridge/core';
import { currentLocale } from '../i18n';
import { createSettingsStore, initialSettings } from './settings';
import { initialStoredValues, storedFields, storedSettings, type StoredSettingValues } from './settingTable';
import { createInstallsStore } from './installs';
import { createToastStore, maxToasts } from './toast';

const emit = (event: string, payload: unknown) => bridge.handlers.get(event)!({ event, id: 1, payload });
const calls = (cmd: string) =>
  vi
    .mocked(invoke)
    .mock.calls.filter(([c]) => c === cmd)
    .map(([, a]) => a);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// What each getter answers: these values, and any other stored setting its first value.
const stored: Partial<StoredSettingValues> = {
  locale: 'fr',
  closeBehavior: 'quit',
  gameLaunchBehavior: 'minimize',
  autoStart: true,
  autoStartMinimized: true,
  startPage: 'home',
  lastSelectedGameId: 9,
  downloadSpeedLimit: 12,
  defaultInstallDir: '/games',
  allowMultipleLaunches: true,
  forceRussianProxy: false,
};
const hydrated = { ...initialStoredValues(), ...stored };
const getters: Record<string, unknown> = Object.fromEntries(
  storedFields.map((field) => [storedSettings[field].getter, hydrated[field]]),
);

beforeEach(() => {
  bridge.handlers.clear();
  bridge.answers.clear();
  vi.mocked(invoke).mockClear();
  vi.mocked(listen).mockClear();
  currentLocale.set('en');
  for (const [cmd, value] of Object.entries(getters)) bridge.answers.set(cmd, () => value);
});
afterEach(() => vi.useRealTimers());

describe('settingsStore', () => {
  it('hydrates every stored setting at once and sets the locale', async () => {
    const store = createSettingsStore();
    await store.hydrate();
    expect(get(store)).toEqual({ ...hydrated, loaded: true });
    expect(get(currentLocale)).toBe('fr');
    expect(vi.mocked(invoke)).toHaveBeenCalledTimes(storedFields.length);
  });

  it('a failed getter leaves the value and the locale as they were; the listener is attached once', async () => {
    const store = createSettingsStore();
    bridge.answers.set('get_start_page', () => {
      throw { code: 'storage', message: 'x', errorId: null };
    });
    await expect(store.hydrate()).rejects.toMatchObject({ code: 'storage' });
    expect(get(store)).toEqual(initialSettings);
    expect(get(currentLocale)).toBe('en');
    bridge.answers.set('get_start_page', () => 'home');
    await store.hydrate();
    expect(vi.mocked(listen)).toHaveBeenCalledTimes(1);
  });

  it('a failed listener attachment is logged and hydration goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.mocked(listen).mockRejectedValueOnce('not permitted');
    const store = createSettingsStore();
    await store.hydrate();
    await flush();
    expect(get(store).loaded).toBe(true);
    expect(warn).toHaveBeenCalledWith('[settings] attach changed-listener failed', 'not permitted');
    warn.mockRestore();
  });

  it.each([
    [{ key: 'allow_multiple_launches', value: true }, true],
    [{ key: 'allow_multiple_launches', value: 'true' }, false],
    [{ key: 'auto_start', value: true }, false],
    [null, false],
  ])('settings:changed %j', async (payload, expected) => {
    const store = createSettingsStore();
    bridge.answers.set('get_allow_multiple_launches', () => false);
    await store.hydrate();
    emit('settings:changed', payload);
    expect(get(store).allowMultipleLaunches).toBe(expected);
    expect(get(store).autoStart).toBe(true);
  });

  it('a setter updates its field only after a successful answer', async () => {
    const store = createSettingsStore();
    const answer = deferred<null>();
    bridge.answers.set('set_close_behavior', () => answer.promise);
    const pending = store.set('closeBehavior', 'quit');
    await flush();
    expect(calls('set_close_behavior')).toEqual([{ value: 'quit' }]);
    expect(get(store).closeBehavior).toBe('minimize_to_tray');
    answer.resolve(null);
    await pending;
    expect(get(store).closeBehavior).toBe('quit');
  });

  it('a refused setter leaves the field and fails with the error', async () => {
    const store = createSettingsStore();
    const error = { code: 'storage', message: 'disk full', errorId: null };
    bridge.answers.set('set_locale', () => Promise.reject(error));
    await expect(store.setLocale('ru')).rejects.toBe(error);
    expect(get(store).locale).toBe('en');
    expect(get(currentLocale)).toBe('en');
    bridge.answers.set('set_locale', () => null);
    await store.setLocale('ru');
    expect(get(store).locale).toBe('ru');
    expect(get(currentLocale)).toBe('ru');
  });

  it('the last selected game is stored first and written without waiting; a failure is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = createSettingsStore();
    const answer = deferred<null>();
    bridge.answers.set('set_last_selected_game', () => answer.promise);
    expect(store.setLastSelectedGame(4)).toBeUndefined();
    expect(get(store).lastSelectedGameId).toBe(4);
    expect(calls('set_last_selected_game')).toEqual([{ gameId: 4 }]);
    answer.reject('io');
    await flush();
    expect(get(store).lastSelectedGameId).toBe(4);
    expect(warn).toHaveBeenCalledWith('[settings] persist last_selected_game failed:', 'io');
    warn.mockRestore();
  });

  it.each([
    [-3, 0],
    [2.9, 2],
    [7, 7],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    ['5', 0],
    [undefined, 0],
  ])('setDownloadSpeedLimit(%s) sends and stores %s', async (given, cleaned) => {
    const store = createSettingsStore();
    bridge.answers.set('set_download_speed_limit', () => null);
    await store.setDownloadSpeedLimit(given);
    expect(calls('set_download_speed_limit')).toEqual([{ value: cleaned }]);
    expect(get(store).downloadSpeedLimit).toBe(cleaned);
  });

  it.each([
    ['   ', null],
    ['', null],
    [null, null],
    [undefined, null],
    ['/games/wow ', '/games/wow '],
  ])('setDefaultInstallDir(%j) sends and stores %j', async (given, sent) => {
    const store = createSettingsStore();
    bridge.answers.set('set_default_install_dir', () => null);
    await store.setDefaultInstallDir(given);
    expect(calls('set_default_install_dir')).toEqual([{ value: sent }]);
    expect(get(store).defaultInstallDir).toBe(sent);
  });
});

describe('installs', () => {
  const record = (path: string) => ({ install_path: path, executable: 'Wow.exe', language: 'enUS' });

  it('hydrates into a map (a later entry of the same id wins) and follows installs:changed', async () => {
    const store = createInstallsStore();
    bridge.answers.set('list_installs', () => [
      { game_id: 1, install: record('/a') },
      { game_id: 3, install: record('/b') },
      { game_id: 1, install: record('/c') },
    ]);
    await store.hydrate();
    expect([...get(store)]).toEqual([
      [1, record('/c')],
      [3, record('/b')],
    ]);
    const three = store.isInstalled(3);
    expect(get(three)).toBe(true);

    bridge.answers.set('list_installs', () => [{ game_id: 1, install: record('/c') }]);
    emit('installs:changed', null);
    await flush();
    expect(get(three)).toBe(false);
    await store.hydrate();
    expect(vi.mocked(listen)).toHaveBeenCalledTimes(1);
  });

  it('a failed listener attempt fails that hydration only; the next one refreshes without trying again', async () => {
    const store = createInstallsStore();
    bridge.answers.set('list_installs', () => [{ game_id: 2, install: record('/z') }]);
    vi.mocked(listen).mockRejectedValueOnce('not permitted');
    await expect(store.hydrate()).rejects.toBe('not permitted');
    expect(calls('list_installs')).toHaveLength(0);
    await store.hydrate();
    expect(vi.mocked(listen)).toHaveBeenCalledTimes(1);
    expect([...get(store).keys()]).toEqual([2]);
  });

  it('an event during a refresh starts a second one; the newest answer stays', async () => {
    const store = createInstallsStore();
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const answers = [first.promise, second.promise];
    bridge.answers.set('list_installs', () => answers.shift());
    bridge.handlers.clear();
    const hydrating = store.hydrate();
    await flush();
    emit('installs:changed', null);
    await flush();
    expect(calls('list_installs')).toHaveLength(2);
    second.resolve([{ game_id: 2, install: record('/new') }]);
    await flush();
    first.resolve([{ game_id: 1, install: record('/old') }]);
    await hydrating;
    expect([...get(store).keys()]).toEqual([2]);
  });

  it('a failed refresh on an event is logged and keeps the map', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = createInstallsStore();
    bridge.answers.set('list_installs', () => [{ game_id: 5, install: record('/x') }]);
    await store.hydrate();
    bridge.answers.set('list_installs', () => Promise.reject('boom'));
    emit('installs:changed', null);
    await flush();
    expect([...get(store).keys()]).toEqual([5]);
    expect(warn).toHaveBeenCalledWith('[installs] refresh on event failed', 'boom');
    warn.mockRestore();
  });

  it('uninstall removes the entry only after success', async () => {
    const store = createInstallsStore();
    bridge.answers.set('list_installs', () => [
      { game_id: 5, install: record('/x') },
      { game_id: 6, install: record('/y') },
    ]);
    await store.hydrate();
    bridge.answers.set('uninstall_game', () => Promise.reject({ code: 'storage', message: 'busy', errorId: null }));
    await expect(store.uninstall(5, true)).rejects.toMatchObject({ message: 'busy' });
    expect([...get(store).keys()]).toEqual([5, 6]);
    bridge.answers.set('uninstall_game', () => null);
    await store.uninstall(5, false);
    expect(calls('uninstall_game')).toEqual([
      { gameId: 5, removeFiles: true },
      { gameId: 5, removeFiles: false },
    ]);
    expect([...get(store).keys()]).toEqual([6]);
  });
});

describe('toastStore', () => {
  it('ids, kinds and default durations', () => {
    vi.useFakeTimers();
    const toasts = createToastStore();
    const ids = [toasts.success('a'), toasts.info('b'), toasts.warning('c'), toasts.error('d')];
    for (const id of ids) expect(id).toMatch(/^toast-\d+-[0-9a-z]{0,7}$/);
    expect(get(toasts).map((t) => [t.type, t.duration])).toEqual([
      ['success', 3000],
      ['info', 5000],
      ['warning', 6000],
      ['error', 8000],
    ]);
    vi.advanceTimersByTime(2999);
    expect(get(toasts)).toHaveLength(4);
    vi.advanceTimersByTime(1);
    expect(get(toasts).map((t) => t.message)).toEqual(['b', 'c', 'd']);
    vi.advanceTimersByTime(5000);
    expect(get(toasts)).toEqual([]);
  });

  it('six at once: the oldest leaves at once and its timer is cancelled', () => {
    vi.useFakeTimers();
    const toasts = createToastStore();
    const ids = ['1', '2', '3', '4', '5', '6'].map((m) => toasts.info(m, 1000 + Number(m)));
    expect(get(toasts).map((t) => t.message)).toEqual(['2', '3', '4', '5', '6']);
    expect(get(toasts)).toHaveLength(maxToasts);
    expect(vi.getTimerCount()).toBe(5);
    toasts.dismiss(ids[0]); // already gone: nothing changes
    expect(get(toasts)).toHaveLength(5);
  });

  it('duration 0 or less stays until dismissed; dismiss cancels the timer', () => {
    vi.useFakeTimers();
    const toasts = createToastStore();
    const sticky = toasts.error('stays', 0);
    toasts.warning('negative', -5);
    const timed = toasts.success('timed');
    expect(vi.getTimerCount()).toBe(1);
    toasts.dismiss(timed);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(60_000);
    expect(get(toasts).map((t) => t.message)).toEqual(['stays', 'negative']);
    toasts.dismiss(sticky);
    expect(get(toasts).map((t) => t.message)).toEqual(['negative']);
  });
});
