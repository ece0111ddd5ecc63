import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({
  answers: new Map<string, (args: Record<string, unknown> | undefined) => unknown>(),
}));

vi.mock('../../../lib/bridge/core', () => ({
  invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    const answer = bridge.answers.get(cmd);
    if (!answer) throw new Error(`unexpected ${cmd}`);
    return answer(args);
  }),
  listen: vi.fn(async () => () => {}),
}));

import { invoke } from '../../../lib/bridge/core';
import { currentLocale } from '../../../lib/i18n';
import { createMigrationStore, WIPE_STEP_AFTER_MS, type MigrationState } from './migrationStore';

const calls = (cmd: string) =>
  vi
    .mocked(invoke)
    .mock.calls.filter(([c]) => c === cmd)
    .map(([, a]) => a);
const answer = (cmd: string, fn: (args: Record<string, unknown> | undefined) => unknown) => bridge.answers.set(cmd, fn);

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

const legacyGame = (gameId: number, overrides: Record<string, unknown> = {}) => ({
  gameId,
  installPath: `/legacy/${gameId}`,
  language: 'enUS',
  dataVersion: 1,
  wasDownloading: false,
  pathMissing: false,
  ...overrides,
});
const status = (games: unknown[], overrides: Record<string, unknown> = {}) => ({
  detected: true,
  outcome: null,
  launcherLocale: null,
  installDir: '/legacy/launcher',
  games,
  ...overrides,
});
const found = (version_matches: boolean, language: string | null = null) => ({
  executable: 'Wow.exe',
  executable_version: '1.2.3.4',
  version_matches,
  language,
});

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  bridge.answers.clear();
  vi.mocked(invoke).mockClear();
  currentLocale.set('en');
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  answer('list_installs', () => []);
  answer('skip_migration', () => null);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function detected(legacy: unknown, probes: Record<string, unknown> = {}) {
  answer('legacy_status', () => legacy);
  answer('probe_install', (args) => {
    const probe = probes[args!.installPath as string];
    if (probe instanceof Error) throw probe;
    return probe ?? { executable: null, executable_version: null, version_matches: false, language: null };
  });
  const store = createMigrationStore();
  await store.detect();
  return store;
}

describe('migration detection', () => {
  it('classifies each legacy game in the legacy order', async () => {
    const store = await detected(
      status([
        legacyGame(1, { pathMissing: true, wasDownloading: true }),
        legacyGame(2, { wasDownloading: true }),
        legacyGame(42),
        legacyGame(3),
        legacyGame(4),
        legacyGame(5, { language: 'frFR' }),
        legacyGame(6),
        legacyGame(7),
      ]),
      {
        '/legacy/3': found(true, 'deDE'),
        '/legacy/4': found(false),
        '/legacy/5': found(true),
        '/legacy/7': new Error('io'),
      },
    );
    const state = get(store) as Extract<MigrationState, { kind: 'ready' }>;
    expect(state.kind).toBe('ready');
    expect(state.entries.map((e) => [e.gameId, e.kind, e.language, e.executable])).toEqual([
      [1, 'path_missing', 'enUS', undefined],
      [2, 'was_downloading', 'enUS', undefined],
      [42, 'no_executable', 'enUS', undefined],
      [3, 'eligible', 'deDE', 'Wow.exe'],
      [4, 'wrong_version', 'enUS', undefined],
      [5, 'eligible', 'frFR', 'Wow.exe'],
      [6, 'no_executable', 'enUS', undefined],
      [7, 'no_executable', 'enUS', undefined],
    ]);
    expect([state.eligibleCount, state.hasInstallDir]).toEqual([2, true]);
    expect(calls('probe_install')[0]).toEqual({
      installPath: '/legacy/3',
      supportedLanguages: ['enUS', 'frFR', 'deDE', 'esES', 'esMX', 'ruRU', 'ptBR'],
      expectedVersion: '5.4.8.18414',
    });
    expect(warn).toHaveBeenCalledWith('[migration] probe failed', 7, expect.any(Error));
  });

  it('keeps one entry per game: the first importable one, else the first, where the game first stands', async () => {
    const store = await detected(
      status([
        legacyGame(3, { installPath: '/legacy/03', pathMissing: true }),
        legacyGame(1, { installPath: '/legacy/1a' }),
        legacyGame(3),
        legacyGame(1, { installPath: '/legacy/1b', wasDownloading: true }),
        legacyGame(3, { installPath: '/legacy/3b' }),
      ]),
      { '/legacy/3': found(true), '/legacy/3b': found(true) },
    );
    const state = get(store) as Extract<MigrationState, { kind: 'ready' }>;
    expect(state.entries.map((e) => [e.gameId, e.installPath, e.kind])).toEqual([
      [3, '/legacy/3', 'eligible'],
      [1, '/legacy/1a', 'no_executable'],
    ]);
    expect(state.eligibleCount).toBe(1);
  });

  it.each([
    ['not detected', () => ({ ...status([legacyGame(1)]), detected: false })],
    ['an outcome recorded', () => status([legacyGame(1)], { outcome: 'skipped' })],
    [
      'a failed status',
      () => {
        throw new Error('boom');
      },
    ],
  ])('%s: idle, and a second detect in the page asks nothing', async (_, legacy) => {
    const store = await detected(legacy);
    expect(get(store)).toEqual({ kind: 'idle' });
    await store.detect();
    expect(calls('legacy_status')).toHaveLength(1);
  });

  it.each([
    ['fr', 'fr'],
    ['de', 'en'],
    [null, 'en'],
  ])('legacy locale %j leaves the UI in %s', async (legacyLocale, shown) => {
    answer('set_locale', () => null);
    await detected(status([], { launcherLocale: legacyLocale }));
    expect(get(currentLocale)).toBe(shown);
    expect(calls('set_locale')).toEqual(shown === 'fr' ? [{ locale: 'fr' }] : []);
  });
});

describe('migration commit and clean-up', () => {
  const report = { uninstallerOk: true, silentSucceeded: true, dataDirWiped: true, errors: [] };

  it('imports the eligible games, shows the timed clean-up steps and ends with the summary', async () => {
    vi.useFakeTimers();
    const store = await detected(status([legacyGame(3), legacyGame(4)]), { '/legacy/3': found(true, 'ruRU') });
    const cleanup = deferred<unknown>();
    answer('apply_migration', () => ({ imported: 1, failedGameIds: [] }));
    answer('cleanup_legacy_install', () => cleanup.promise);
    const committing = store.commit();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls('apply_migration')).toEqual([
      { plans: [{ gameId: 3, installPath: '/legacy/3', executable: 'Wow.exe', language: 'ruRU', dataVersion: 1 }] },
    ]);
    expect(calls('list_installs')).toHaveLength(1);
    expect(get(store)).toEqual({ kind: 'cleaning', step: 'uninstall' });
    await vi.advanceTimersByTimeAsync(WIPE_STEP_AFTER_MS);
    expect(get(store)).toEqual({ kind: 'cleaning', step: 'wipe-data' });
    cleanup.resolve(report);
    await committing;
    expect(get(store)).toEqual({ kind: 'complete', imported: 1, failed: [], cleanup: report });
    expect(calls('skip_migration')).toEqual([]);
  });

  it('a failed import brings back the same list', async () => {
    const store = await detected(status([legacyGame(3)]), { '/legacy/3': found(true) });
    const ready = get(store);
    answer('apply_migration', () => {
      throw { code: 'storage', message: 'disk full', errorId: null };
    });
    await store.commit();
    expect(get(store)).toBe(ready);
    expect(calls('cleanup_legacy_install')).toEqual([]);
  });

  it('a failed refresh after a successful import is only a warning: the clean-up goes on', async () => {
    const store = await detected(status([legacyGame(3)]), { '/legacy/3': found(true) });
    answer('apply_migration', () => ({ imported: 1, failedGameIds: [] }));
    answer('list_installs', () => {
      throw new Error('installs.json unreadable');
    });
    answer('cleanup_legacy_install', () => report);
    await store.commit();
    expect(get(store)).toEqual({ kind: 'complete', imported: 1, failed: [], cleanup: report });
    expect(warn).toHaveBeenCalledWith('[migration] installs refresh failed after the import', expect.any(Error));
    expect(calls('apply_migration')).toHaveLength(1);
  });

  it('a failed clean-up ends with no report; a fast one never shows the wipe step', async () => {
    vi.useFakeTimers();
    const store = await detected(status([legacyGame(3)]), { '/legacy/3': found(true) });
    answer('apply_migration', () => ({ imported: 0, failedGameIds: [3] }));
    answer('cleanup_legacy_install', () => {
      throw new Error('uninstaller failed');
    });
    const seen: string[] = [];
    store.subscribe((s) => seen.push(s.kind === 'cleaning' ? `cleaning:${s.step}` : s.kind));
    await store.commit();
    await vi.advanceTimersByTimeAsync(WIPE_STEP_AFTER_MS * 2);
    expect(get(store)).toEqual({ kind: 'complete', imported: 0, failed: [3], cleanup: null });
    expect(seen).not.toContain('cleaning:wipe-data');
  });

  it('clean-up only: no import, the skip stored, the summary with 0 imported', async () => {
    const store = await detected(status([legacyGame(4), legacyGame(6)]), { '/legacy/4': found(false) });
    answer('cleanup_legacy_install', () => report);
    await store.cleanupOnly();
    expect(get(store)).toEqual({ kind: 'complete', imported: 0, failed: [], cleanup: report });
    expect(calls('apply_migration')).toEqual([]);
    expect(calls('skip_migration')).toHaveLength(1);
  });

  it('skip stores the skip (a failure only warns) and closes; commit and clean-up need the list', async () => {
    const store = await detected(status([legacyGame(3)]), { '/legacy/3': found(true) });
    answer('skip_migration', () => {
      throw new Error('disk full');
    });
    await store.skip();
    expect(get(store)).toEqual({ kind: 'idle' });
    expect(warn).toHaveBeenCalledWith('[migration] skip persist failed', expect.any(Error));
    await store.commit();
    await store.cleanupOnly();
    expect(calls('apply_migration')).toEqual([]);
    expect(calls('cleanup_legacy_install')).toEqual([]);
  });
});
