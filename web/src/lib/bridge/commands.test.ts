import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./core', () => ({ invoke: vi.fn(() => Promise.resolve('answer')) }));

import { invoke } from './core';
import * as commands from './commands';
import { readSetting, writeSetting } from './settings';
import { settingTable, type SettingField } from '../stores/settingTable';

const {
  settingsApi,
  gameApi,
  systemApi,
  downloadApi,
  authApi,
  realmsApi,
  newsApi,
  changelogApi,
  windowApi,
  migrationApi,
} = commands;

const manifest = [{ path: 'Wow.exe', sha256: 'a'.repeat(64), size: 1, chunkHashes: ['a'.repeat(64)] }];

// [label, call, command, exact argument object or undefined for none]
type Case = [string, () => Promise<unknown>, string, Record<string, unknown> | undefined];

const cases: Case[] = [
  ['setting read locale', () => readSetting('locale'), 'get_locale', undefined],
  ['setting write locale', () => writeSetting('locale', 'fr'), 'set_locale', { locale: 'fr' }],
  ['setting read closeBehavior', () => readSetting('closeBehavior'), 'get_close_behavior', undefined],
  ['setting write closeBehavior', () => writeSetting('closeBehavior', 'quit'), 'set_close_behavior', { value: 'quit' }],
  ['setting read gameLaunchBehavior', () => readSetting('gameLaunchBehavior'), 'get_game_launch_behavior', undefined],
  [
    'setting write gameLaunchBehavior',
    () => writeSetting('gameLaunchBehavior', 'minimize'),
    'set_game_launch_behavior',
    { value: 'minimize' },
  ],
  ['setting read autoStart', () => readSetting('autoStart'), 'get_auto_start', undefined],
  ['setting write autoStart', () => writeSetting('autoStart', true), 'set_auto_start', { value: true }],
  ['setting read autoStartMinimized', () => readSetting('autoStartMinimized'), 'get_auto_start_minimized', undefined],
  [
    'setting write autoStartMinimized',
    () => writeSetting('autoStartMinimized', false),
    'set_auto_start_minimized',
    { value: false },
  ],
  ['setting read startPage', () => readSetting('startPage'), 'get_start_page', undefined],
  ['setting write startPage', () => writeSetting('startPage', 'home'), 'set_start_page', { value: 'home' }],
  ['setting read lastSelectedGameId', () => readSetting('lastSelectedGameId'), 'get_last_selected_game', undefined],
  [
    'setting write lastSelectedGameId',
    () => writeSetting('lastSelectedGameId', 9),
    'set_last_selected_game',
    { gameId: 9 },
  ],
  [
    'setting read dismissedCloseDialog',
    () => readSetting('dismissedCloseDialog'),
    'get_dismissed_close_dialog',
    undefined,
  ],
  [
    'setting write dismissedCloseDialog',
    () => writeSetting('dismissedCloseDialog', true),
    'set_dismissed_close_dialog',
    { value: true },
  ],
  ['settings.resetDismissedDialogs', () => settingsApi.resetDismissedDialogs(), 'reset_dismissed_dialogs', undefined],
  [
    'setting read dismissedPtrWarning',
    () => readSetting('dismissedPtrWarning'),
    'get_dismissed_ptr_warning',
    undefined,
  ],
  [
    'setting write dismissedPtrWarning',
    () => writeSetting('dismissedPtrWarning', true),
    'set_dismissed_ptr_warning',
    { value: true },
  ],
  ['setting read downloadSpeedLimit', () => readSetting('downloadSpeedLimit'), 'get_download_speed_limit', undefined],
  [
    'setting write downloadSpeedLimit',
    () => writeSetting('downloadSpeedLimit', 5),
    'set_download_speed_limit',
    { value: 5 },
  ],
  ['setting read defaultInstallDir', () => readSetting('defaultInstallDir'), 'get_default_install_dir', undefined],
  [
    'setting write defaultInstallDir',
    () => writeSetting('defaultInstallDir', null),
    'set_default_install_dir',
    { value: null },
  ],
  [
    'setting read allowMultipleLaunches',
    () => readSetting('allowMultipleLaunches'),
    'get_allow_multiple_launches',
    undefined,
  ],
  [
    'setting write allowMultipleLaunches',
    () => writeSetting('allowMultipleLaunches', true),
    'set_allow_multiple_launches',
    { value: true },
  ],
  ['setting read forceRussianProxy', () => readSetting('forceRussianProxy'), 'get_force_russian_proxy', undefined],
  [
    'setting write forceRussianProxy',
    () => writeSetting('forceRussianProxy', false),
    'set_force_russian_proxy',
    { value: false },
  ],
  [
    'settings.getGeolocationIsRussian',
    () => settingsApi.getGeolocationIsRussian(),
    'get_geolocation_is_russian',
    undefined,
  ],

  ['game.getInstall', () => gameApi.getInstall(3), 'get_install', { gameId: 3 }],
  ['game.listInstalls', () => gameApi.listInstalls(), 'list_installs', undefined],
  [
    'game.saveInstall',
    () => gameApi.saveInstall(1, '/g', 'Wow.exe', 'enUS'),
    'save_install',
    { gameId: 1, installPath: '/g', executable: 'Wow.exe', language: 'enUS' },
  ],
  [
    'game.launch',
    () => gameApi.launch(9, 'ptr', true),
    'launch_game',
    { gameId: 9, variant: 'ptr', supportsAutologin: true },
  ],
  [
    'game.probeInstall',
    () => gameApi.probeInstall('/g', ['enUS'], '3.3.5.12340'),
    'probe_install',
    { installPath: '/g', supportedLanguages: ['enUS'], expectedVersion: '3.3.5.12340' },
  ],
  ['game.uninstall', () => gameApi.uninstall(2, false), 'uninstall_game', { gameId: 2, removeFiles: false }],
  ['game.setLanguage', () => gameApi.setLanguage(2, 'frFR'), 'set_game_language', { gameId: 2, language: 'frFR' }],
  [
    'game.setExecutable',
    () => gameApi.setExecutable(2, 'Wow.exe'),
    'set_game_executable',
    { gameId: 2, executable: 'Wow.exe' },
  ],
  [
    'game.setInstallPath',
    () => gameApi.setInstallPath(2, '/h'),
    'set_game_install_path',
    { gameId: 2, installPath: '/h' },
  ],
  [
    'game.setDisableAutologin',
    () => gameApi.setDisableAutologin(2, true),
    'set_game_disable_autologin',
    { gameId: 2, value: true },
  ],
  [
    'game.setExtraArgs',
    () => gameApi.setExtraArgs(2, '-console'),
    'set_game_extra_args',
    { gameId: 2, value: '-console' },
  ],
  ['game.setDataVersion', () => gameApi.setDataVersion(9, 2), 'set_game_data_version', { gameId: 9, value: 2 }],
  [
    'game.setPtrExecutable',
    () => gameApi.setPtrExecutable(9, 'p.exe'),
    'set_game_ptr_executable',
    { gameId: 9, executable: 'p.exe' },
  ],
  [
    'game.setPtrLanguage',
    () => gameApi.setPtrLanguage(9, 'ruRU'),
    'set_game_ptr_language',
    { gameId: 9, language: 'ruRU' },
  ],
  [
    'game.setPtrDisableAutologin',
    () => gameApi.setPtrDisableAutologin(9, false),
    'set_game_ptr_disable_autologin',
    { gameId: 9, value: false },
  ],
  ['game.setPtrExtraArgs', () => gameApi.setPtrExtraArgs(9, ''), 'set_game_ptr_extra_args', { gameId: 9, value: '' }],
  ['game.uninstallPtr', () => gameApi.uninstallPtr(9, true), 'uninstall_game_ptr', { gameId: 9, removeFiles: true }],

  ['system.getDiskInfo', () => systemApi.getDiskInfo('/g'), 'get_disk_info', { path: '/g' }],
  ['system.showInExplorer', () => systemApi.showInExplorer('/g'), 'show_in_explorer', { path: '/g' }],
  ['system.clearGameCache', () => systemApi.clearGameCache('/g'), 'clear_game_cache', { installPath: '/g' }],
  ['system.getAnalyticsId', () => systemApi.getAnalyticsId(), 'get_analytics_id', undefined],
  [
    'system.exportDiagnostics',
    () => systemApi.exportDiagnostics('/d/x.zip'),
    'export_diagnostics',
    { targetPath: '/d/x.zip' },
  ],
  [
    'system.diagnosticsSuggestedFilename',
    () => systemApi.diagnosticsSuggestedFilename(),
    'diagnostics_suggested_filename',
    undefined,
  ],

  ['download.aria2Version', () => downloadApi.aria2Version(), 'aria2_version', undefined],
  ['download.listActive', () => downloadApi.listActive(), 'list_active_downloads', undefined],
  ['download.listPending', () => downloadApi.listPending(), 'list_pending_downloads', undefined],
  ['download.pauseInstall', () => downloadApi.pauseInstall(4), 'pause_install', { gameId: 4 }],
  ['download.resumeInstall', () => downloadApi.resumeInstall(4), 'resume_install', { gameId: 4 }],
  [
    'download.cancelInstall default',
    () => downloadApi.cancelInstall(4),
    'cancel_install',
    { gameId: 4, deleteFiles: false },
  ],
  [
    'download.cancelInstall delete',
    () => downloadApi.cancelInstall(4, true),
    'cancel_install',
    { gameId: 4, deleteFiles: true },
  ],
  [
    'download.scanInstallPath',
    () => downloadApi.scanInstallPath('/g', manifest),
    'scan_install_path',
    { installPath: '/g', manifest },
  ],

  [
    'auth.login',
    () => authApi.login('a@b.c', 'pw', '', true, 'tok'),
    'login',
    { email: 'a@b.c', password: 'pw', authCode: '', remember: true, turnstileToken: 'tok' },
  ],
  [
    'auth.createAccount',
    () => authApi.createAccount('a@b.c', 'pw', 'name', 'tok'),
    'create_account',
    { email: 'a@b.c', password: 'pw', username: 'name', turnstileToken: 'tok' },
  ],
  ['auth.logout', () => authApi.logout(), 'logout', undefined],
  ['auth.getSession', () => authApi.getSession(), 'get_session', undefined],

  ['realms.getAll', () => realmsApi.getAll(), 'get_all_realms', undefined],
  [
    'realms.getTotalOnlinePlayerCount',
    () => realmsApi.getTotalOnlinePlayerCount(),
    'get_total_online_player_count',
    undefined,
  ],
  ['news.getLatest default count', () => newsApi.getLatest('ru'), 'get_latest_news', { locale: 'ru', count: 4 }],
  ['news.getLatest', () => newsApi.getLatest('en', 6), 'get_latest_news', { locale: 'en', count: 6 }],
  ['changelog.fetch', () => changelogApi.fetch(), 'get_changelog', undefined],

  ['window.openLocate', () => windowApi.openLocate(5), 'open_locate_window_cmd', { gameId: 5 }],
  ['window.closeLocate', () => windowApi.closeLocate(), 'close_locate_window_cmd', undefined],
  ['window.openInstall', () => windowApi.openInstall(5), 'open_install_window_cmd', { gameId: 5 }],
  ['window.closeInstall', () => windowApi.closeInstall(), 'close_install_window_cmd', undefined],
  [
    'window.openSettings none',
    () => windowApi.openSettings(),
    'open_settings_window_cmd',
    { gameId: null, variant: null },
  ],
  [
    'window.openSettings game',
    () => windowApi.openSettings(9, 'ptr'),
    'open_settings_window_cmd',
    { gameId: 9, variant: 'ptr' },
  ],

  ['migration.legacyStatus', () => migrationApi.legacyStatus(), 'legacy_status', undefined],
  [
    'migration.applyMigration',
    () =>
      migrationApi.applyMigration([
        { gameId: 1, installPath: '/g', executable: 'Wow.exe', language: 'enUS', dataVersion: 1 },
      ]),
    'apply_migration',
    { plans: [{ gameId: 1, installPath: '/g', executable: 'Wow.exe', language: 'enUS', dataVersion: 1 }] },
  ],
  ['migration.skipMigration', () => migrationApi.skipMigration(), 'skip_migration', undefined],
  ['migration.cleanupLegacyInstall', () => migrationApi.cleanupLegacyInstall(), 'cleanup_legacy_install', undefined],

  ['direct get_running_games', () => commands.getRunningGames(), 'get_running_games', undefined],
  ['direct splash_log', () => commands.splashLog('hello'), 'splash_log', { message: 'hello' }],
  ['direct splash_done', () => commands.splashDone(), 'splash_done', undefined],
  [
    'direct shutdown_download_service',
    () => commands.shutdownDownloadService(),
    'shutdown_download_service',
    undefined,
  ],
  [
    'direct consume install',
    () => commands.consumePendingInstallGameId(),
    'consume_pending_install_game_id',
    undefined,
  ],
  ['direct consume locate', () => commands.consumePendingLocateGameId(), 'consume_pending_locate_game_id', undefined],
  [
    'direct consume settings',
    () => commands.consumePendingSettingsGameId(),
    'consume_pending_settings_game_id',
    undefined,
  ],
  [
    'direct logo-menu settings',
    () => commands.openSettingsWindowFromMenu(),
    'open_settings_window_cmd',
    { gameId: null },
  ],
];

describe('command wrappers', () => {
  beforeEach(() => vi.mocked(invoke).mockClear());

  it.each(cases)('%s makes one call with its exact arguments', async (_label, callIt, command, args) => {
    await expect(callIt()).resolves.toBe('answer');
    expect(invoke).toHaveBeenCalledTimes(1);
    const call = vi.mocked(invoke).mock.calls[0];
    expect(call[0]).toBe(command);
    if (args === undefined) expect(call[1] ?? {}).toEqual({});
    else {
      // Key order is part of the contract; JSON text shows both order and values.
      expect(JSON.stringify(call[1])).toBe(JSON.stringify(args));
    }
  });

  it('covers every wrapper method', () => {
    const labels = new Set(cases.map(([label]) => label.split(' ')[0]));
    const objects = {
      settings: settingsApi,
      game: gameApi,
      system: systemApi,
      download: downloadApi,
      auth: authApi,
      realms: realmsApi,
      news: newsApi,
      changelog: changelogApi,
      window: windowApi,
      migration: migrationApi,
    };
    for (const [prefix, api] of Object.entries(objects)) {
      for (const method of Object.keys(api)) {
        if (prefix === 'download' && method === 'startInstall') continue; // tested below
        expect(labels, `${prefix}.${method}`).toContain(`${prefix}.${method}`);
      }
    }
    expect(Object.keys(settingsApi)).toHaveLength(2);
    expect(Object.keys(gameApi)).toHaveLength(17);
    expect(Object.keys(downloadApi)).toHaveLength(8);
  });

  // Every setting, those above and any added to the table since, through its row.
  it.each(Object.keys(settingTable) as SettingField[])(
    'setting %s is read and written by its own commands',
    async (field) => {
      const row = settingTable[field];
      await readSetting(field);
      await writeSetting(field, row.initial as never);
      expect(vi.mocked(invoke).mock.calls).toEqual([[row.getter], [row.setter, { [row.argument]: row.initial }]]);
    },
  );

  it('hands back the rejection value unchanged', async () => {
    const record = { code: 'api', message: 'api error 3: invalid_credentials', errorId: 3 };
    vi.mocked(invoke).mockRejectedValueOnce(record);
    await expect(authApi.login('a', 'b', '', false, 't')).rejects.toBe(record);
  });

  it('startInstall copies the nine keys; absent ones stay absent on the wire, null stays null', async () => {
    const base = {
      gameId: 1,
      installPath: '/g',
      language: 'enUS',
      executable: 'Wow.exe',
      manifest,
      baseUrls: ['http://a', 'http://b'],
    };
    await downloadApi.startInstall({ ...base, extra: 'dropped' } as never);
    const installPage = vi.mocked(invoke).mock.calls[0][1]!;
    expect(Object.keys(installPage)).toEqual([
      'gameId',
      'installPath',
      'language',
      'executable',
      'manifest',
      'baseUrls',
      'variant',
      'ptrSubfolder',
      'ptrVersion',
    ]);
    expect(JSON.parse(JSON.stringify(installPage))).toEqual(base);

    await downloadApi.startInstall({ ...base, variant: 'ptr', ptrSubfolder: '_ptr_', ptrVersion: null });
    const ptr = JSON.parse(JSON.stringify(vi.mocked(invoke).mock.calls[1][1]));
    expect(ptr).toEqual({ ...base, variant: 'ptr', ptrSubfolder: '_ptr_', ptrVersion: null });
  });

  it('launch never carries proxyRussian', async () => {
    await gameApi.launch(1, 'live', false);
    expect(vi.mocked(invoke).mock.calls[0][1]).not.toHaveProperty('proxyRussian');
  });
});
