import { mkdir } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { appError } from './support/backend';
import { artifacts as allArtifacts, closeChecked as finish, openPage, sharedBrowser } from './support/pages';
import { settingsWorld } from './support/settingsBackend';

const artifacts = `${allArtifacts}settings/`;
const size = { width: 900, height: 600 };

const browser = sharedBrowser();
beforeAll(() => mkdir(artifacts, { recursive: true }));

const tww = () => ({
  install_path: '/home/player/Games/TheWarWithin', executable: 'WoW 11.1.5 - Velkarune.exe', language: 'enUS',
  extra_args: '-console',
  ptr: { executable: 'WoW 11.2.5 PTR - Velkarune.exe', subfolder: '_ptr_', version: '11.2.5.63704', language: 'frFR' },
});
const wrath = () => ({ install_path: '/home/player/Games/Wrath', executable: 'Wow.exe', language: 'ruRU' });

const changelog = [
  { version: '2.0.1', date: '2026-03-15', isCurrent: true, entries: [
    { entryType: 'feature', text: 'Settings window with five tabs' },
    { entryType: 'fix', text: 'Downloads resume after a restart' },
  ] },
  { version: '2.0.0', date: '2026-01-02', isCurrent: false, entries: [
    { entryType: 'improvement', text: 'Faster start' },
    { entryType: 'breaking', text: 'A new data folder' },
  ] },
];

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

async function openSettings(options: Parameters<typeof settingsWorld>[0] & { handlers?: Handlers } = {}) {
  const world = settingsWorld(options);
  const opened = await openPage(browser(), 'settings', { get_changelog: () => changelog, ...world.handlers, ...options.handlers }, size);
  world.bind(opened.backend);
  await opened.page.locator('.version').waitFor();
  return { ...opened, world };
}

const tab = (page: Page, id: string) => page.locator(`[data-tab="${id}"]`);
const flash = (page: Page) => page.locator('.flash.visible');

async function pick(page: Page, label: string, option: string) {
  await page.getByRole('button', { name: label, exact: true }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

describe('settings page', () => {
  it('opens on General without a target, and on the targeted item of the Game tab with one', async () => {
    const plain = await openSettings();
    expect(await plain.page.locator('.tab.active').getAttribute('data-tab')).toBe('general');
    expect(await plain.page.locator('.version').innerText()).toBe('v2.0.1');
    expect(plain.backend.callsOf('consume_pending_settings_game_id')).toEqual([{}]);
    expect(plain.backend.callsOf('get_geolocation_is_russian')).toEqual([{}]);
    expect(await plain.page.locator('.header .title').innerText()).toBe('Settings');
    await finish(plain);

    const aimed = await openSettings({
      installs: [[9, tww()], [1, wrath()]],
      handlers: { consume_pending_settings_game_id: () => ({ gameId: 9, variant: 'ptr' }) },
    });
    const { page } = aimed;
    await page.locator('[data-item="9-ptr"] .item-body').waitFor();
    expect(await page.locator('.tab.active').getAttribute('data-tab')).toBe('game');
    expect(await page.locator('.item-header .name').allInnerTexts()).toEqual(['The War Within', 'PTR 11.2.5 (The War Within)', 'Wrath of the Lich King']);
    expect(await page.locator('[data-item="9-ptr"] [data-field="install-path"]').inputValue()).toBe('/home/player/Games/TheWarWithin/_ptr_');
    expect(await page.locator('[data-item="9-ptr"] [data-field="install-path"]').isDisabled()).toBe(true);
    expect(await page.locator('.item-body').count()).toBe(1);
    // Another header opens its item and closes the first; the open one closes on a second click.
    await page.locator('[data-item="1-live"] .item-header').click();
    expect(await page.locator('.item-body').count()).toBe(1);
    await page.locator('[data-item="1-live"] .item-header').click();
    expect(await page.locator('.item-body').count()).toBe(0);
    await finish(aimed);
  });

  it('stores every General control and flashes "Saved"', async () => {
    const opened = await openSettings({ values: { get_auto_start: true, get_auto_start_minimized: true } });
    const { page, backend } = opened;
    await pick(page, 'When a game starts', 'Minimize to system tray');
    await expect.poll(() => backend.callsOf('set_game_launch_behavior')).toEqual([{ value: 'minimize_to_tray' }]);
    expect(await flash(page).innerText()).toBe('✓ Saved');
    // Choosing the stored value again sends nothing.
    await pick(page, 'When a game starts', 'Minimize to system tray');
    await pick(page, 'When closing the launcher', 'Quit the application');
    await pick(page, 'Start page', 'Home');
    await page.getByRole('checkbox', { name: 'Allow several games at once' }).click();
    await page.locator('[data-action="reset-dismissed"]').click();
    await expect.poll(() => backend.callsOf('reset_dismissed_dialogs')).toEqual([{}]);
    expect(backend.callsOf('set_game_launch_behavior')).toHaveLength(1);
    expect(backend.callsOf('set_close_behavior')).toEqual([{ value: 'quit' }]);
    expect(backend.callsOf('set_start_page')).toEqual([{ value: 'home' }]);
    expect(backend.callsOf('set_allow_multiple_launches')).toEqual([{ value: true }]);

    // Auto-start off takes auto-start-minimized with it, in one save.
    await page.getByRole('checkbox', { name: 'Start the launcher when I log in' }).click();
    await expect.poll(() => backend.callsOf('set_auto_start_minimized')).toEqual([{ value: false }]);
    expect(backend.callsOf('set_auto_start')).toEqual([{ value: false }]);
    expect(await page.getByRole('checkbox', { name: 'Start minimized to the system tray' }).isDisabled()).toBe(true);

    await pick(page, 'Language', 'Français');
    await expect.poll(() => page.locator('[data-tab="general"]').innerText()).toBe('Général');
    expect(backend.callsOf('set_locale')).toEqual([{ locale: 'fr' }]);
    await finish(opened);
  });

  it('a refused save raises the error toast and keeps the stored value', async () => {
    const opened = await openSettings({ handlers: { set_start_page: () => { throw appError('storage', 'disk full'); } } });
    const { page } = opened;
    await pick(page, 'Start page', 'Home');
    await page.locator('.toast', { hasText: 'Could not save the setting. Try again.' }).waitFor();
    expect(await page.getByRole('button', { name: 'Start page', exact: true }).innerText()).toBe('Last viewed game (default)');
    expect(await flash(page).count()).toBe(0);
    await finish(opened);
  });

  it('a check box whose save is refused shows the stored value again, and the next click asks the same', async () => {
    const boxes: { setter: string; tab: string; name: string; values?: Record<string, unknown> }[] = [
      { setter: 'set_allow_multiple_launches', tab: 'general', name: 'Allow several games at once' },
      { setter: 'set_auto_start', tab: 'general', name: 'Start the launcher when I log in' },
      { setter: 'set_auto_start_minimized', tab: 'general', name: 'Start minimized to the system tray', values: { get_auto_start: true } },
      { setter: 'set_force_russian_proxy', tab: 'downloads', name: 'Enforce Russian Proxy' },
      { setter: 'set_game_disable_autologin', tab: 'game', name: 'Disable automatic login' },
    ];
    for (const { setter, tab: tabId, name, values } of boxes) {
      const opened = await openSettings({
        values,
        installs: [[9, tww()]],
        handlers: {
          consume_pending_settings_game_id: () => (tabId === 'game' ? { gameId: 9, variant: 'live' } : null),
          [setter]: () => { throw appError('storage', 'disk full'); },
        },
      });
      const { page, backend } = opened;
      if (tabId !== 'game') await tab(page, tabId).click();
      const box = page.getByRole('checkbox', { name });
      await box.click();
      await page.locator('.toast', { hasText: 'Could not save the setting. Try again.' }).waitFor();
      await expect.poll(() => box.isChecked(), { message: name }).toBe(false);
      expect(await page.locator('.checkbox', { has: box }).locator('.box svg').count(), name).toBe(0);
      await box.click();
      await expect.poll(() => page.locator('.toast').count(), { message: name }).toBe(2);
      const asked = backend.callsOf(setter).map((call) => call.value);
      expect(asked, name).toEqual([true, true]);
      await expect.poll(() => box.isChecked(), { message: name }).toBe(false);
      await finish(opened);
    }
  });

  it('Downloads: digits only in the speed field, the folder dialog, the proxy flag', async () => {
    const opened = await openSettings({ handlers: { 'plugin:dialog|open': () => '/mnt/games' } });
    const { page, backend } = opened;
    await tab(page, 'downloads').click();
    expect(await page.locator('#default-install-dir').inputValue()).toBe('/home/player/Games/Velkarune');
    const speed = page.locator('#speed-limit');
    await speed.fill('');
    await speed.pressSequentially('1a2');
    expect(await speed.inputValue()).toBe('12');
    await speed.press('Tab');
    await expect.poll(() => backend.callsOf('set_download_speed_limit')).toEqual([{ value: 12 }]);
    // Emptied again, the field stores 0 since the stored limit is now 12; Enter commits.
    await speed.fill('');
    await speed.press('Enter');
    await expect.poll(() => backend.callsOf('set_download_speed_limit')).toEqual([{ value: 12 }, { value: 0 }]);
    expect(await speed.inputValue()).toBe('0');

    await page.getByRole('button', { name: 'Change', exact: true }).click();
    await expect.poll(() => backend.callsOf('set_default_install_dir')).toEqual([{ value: '/mnt/games' }]);
    expect(backend.callsOf('plugin:dialog|open')).toEqual([
      { options: { directory: true, multiple: false, defaultPath: '/home/player/Games/Velkarune', title: 'Default install folder' } },
    ]);
    expect(await page.locator('#default-install-dir').inputValue()).toBe('/mnt/games');

    await page.getByRole('checkbox', { name: 'Enforce Russian Proxy' }).click();
    await expect.poll(() => backend.callsOf('set_force_russian_proxy')).toEqual([{ value: true }]);
    expect(await page.locator('[data-callout="warning"]').count()).toBe(1);

    await page.getByRole('button', { name: 'Reset to defaults' }).click();
    await expect.poll(() => backend.callsOf('set_force_russian_proxy')).toEqual([{ value: true }, { value: false }]);
    expect(backend.callsOf('set_default_install_dir').at(-1)).toEqual({ value: null });
    await finish(opened);
  });

  it('the country lookup locks the proxy box, and the Downloads reset leaves it alone', async () => {
    const opened = await openSettings({ handlers: { get_geolocation_is_russian: () => true } });
    const { page, backend } = opened;
    await tab(page, 'downloads').click();
    const box = page.getByRole('checkbox', { name: 'Enforce Russian Proxy' });
    await page.locator('[data-callout="locked"]').waitFor();
    expect([await box.isChecked(), await box.isDisabled()]).toEqual([true, true]);
    await page.getByRole('button', { name: 'Reset to defaults' }).click();
    await expect.poll(() => backend.callsOf('set_download_speed_limit')).toEqual([{ value: 0 }]);
    expect(backend.callsOf('set_force_russian_proxy')).toEqual([]);
    await finish(opened);
  });

  it('Game tab: path, executable check, language, auto-login and arguments of live and PTR', async () => {
    let dialogAnswer: string | null = null;
    const opened = await openSettings({
      installs: [[9, tww()]],
      handlers: {
        consume_pending_settings_game_id: () => ({ gameId: 9, variant: 'live' }),
        'plugin:dialog|open': () => dialogAnswer,
      },
    });
    const { page, backend, world } = opened;
    const live = page.locator('[data-item="9-live"]');
    await live.locator('.item-body').waitFor();

    dialogAnswer = '/home/player/Games/TWW-moved';
    await live.locator('[data-action="change-path"]').click();
    await expect.poll(() => backend.callsOf('set_game_install_path')).toEqual([{ gameId: 9, installPath: '/home/player/Games/TWW-moved' }]);
    await expect.poll(() => live.locator('[data-field="install-path"]').inputValue()).toBe('/home/player/Games/TWW-moved');

    // A sibling folder that differs only in case is outside; the folder itself with a trailing
    // separator and a doubled one is inside.
    dialogAnswer = '/home/player/Games/tww-moved/Wow.exe';
    await live.locator('[data-action="change-executable"]').click();
    await page.locator('.toast', { hasText: 'The executable must live inside the install folder.' }).waitFor();
    dialogAnswer = '/home/player/Games/TWW-moved/Retail/Wow.exe';
    await live.locator('[data-action="change-executable"]').click();
    await expect.poll(() => page.locator('.toast').count()).toBe(2);
    expect(backend.callsOf('set_game_executable')).toEqual([]);
    dialogAnswer = '/home/player//Games/TWW-moved/Wow.exe';
    await live.locator('[data-action="change-executable"]').click();
    await expect.poll(() => backend.callsOf('set_game_executable')).toEqual([{ gameId: 9, executable: 'Wow.exe' }]);
    expect(backend.callsOf('plugin:dialog|open')[1]).toEqual({
      options: {
        directory: false, multiple: false, defaultPath: '/home/player/Games/TWW-moved',
        filters: [{ name: 'Executable', extensions: ['exe'] }], title: 'Executable',
      },
    });

    await pick(page, 'Game language', 'German');
    await expect.poll(() => backend.callsOf('set_game_language')).toEqual([{ gameId: 9, language: 'deDE' }]);
    await live.getByRole('checkbox', { name: 'Disable automatic login' }).click();
    await expect.poll(() => backend.callsOf('set_game_disable_autologin')).toEqual([{ gameId: 9, value: true }]);

    // In and out of the arguments field without typing keeps the stored text.
    const args = live.getByRole('textbox', { name: 'Extra launch arguments' });
    expect(await args.inputValue()).toBe('-console');
    await args.focus();
    await args.blur();
    await expect.poll(() => backend.callsOf('set_game_extra_args')).toEqual([{ gameId: 9, value: '-console' }]);
    await args.fill('  -console -nosound ');
    await args.press('Tab');
    await expect.poll(() => backend.callsOf('set_game_extra_args').at(-1)).toEqual({ gameId: 9, value: '-console -nosound' });
    await live.getByRole('checkbox', { name: 'Extra launch arguments' }).click();
    await expect.poll(() => backend.callsOf('set_game_extra_args').at(-1)).toEqual({ gameId: 9, value: '' });
    expect(await args.count()).toBe(0);
    expect(world.installs.get(9)).toMatchObject({
      install_path: '/home/player/Games/TWW-moved', executable: 'Wow.exe', language: 'deDE', disable_autologin: true, extra_args: '',
    });

    // The PTR item: the PTR commands, its folder for the check.
    await page.locator('[data-item="9-ptr"] .item-header').click();
    const ptr = page.locator('[data-item="9-ptr"]');
    expect(await ptr.locator('[data-action="change-path"]').count()).toBe(0);
    dialogAnswer = '/home/player/Games/TWW-moved/_ptr_/WowT.exe';
    await ptr.locator('[data-action="change-executable"]').click();
    await expect.poll(() => backend.callsOf('set_game_ptr_executable')).toEqual([{ gameId: 9, executable: 'WowT.exe' }]);
    await pick(page, 'Game language', 'Korean');
    await expect.poll(() => backend.callsOf('set_game_ptr_language')).toEqual([{ gameId: 9, language: 'koKR' }]);
    await ptr.getByRole('checkbox', { name: 'Disable automatic login' }).click();
    await expect.poll(() => backend.callsOf('set_game_ptr_disable_autologin')).toEqual([{ gameId: 9, value: true }]);
    await ptr.getByRole('checkbox', { name: 'Extra launch arguments' }).click();
    const ptrArgs = ptr.getByRole('textbox', { name: 'Extra launch arguments' });
    await ptrArgs.fill('-ptr');
    await ptrArgs.press('Enter');
    await expect.poll(() => backend.callsOf('set_game_ptr_extra_args')).toEqual([{ gameId: 9, value: '-ptr' }, { gameId: 9, value: '-ptr' }]);
    expect(world.installs.get(9)?.ptr).toMatchObject({ executable: 'WowT.exe', language: 'koKR', disable_autologin: true, extra_args: '-ptr' });
    await finish(opened);
  });

  it('Game tab: uninstall, PTR uninstall and reset go through the confirm dialog', async () => {
    const opened = await openSettings({
      installs: [[9, tww()], [1, wrath()]],
      handlers: { consume_pending_settings_game_id: () => ({ gameId: 9, variant: 'ptr' }) },
    });
    const { page, backend } = opened;
    await page.locator('[data-item="9-ptr"] [data-action="uninstall-ptr"]').click();
    const dialog = page.getByRole('dialog');
    expect(await dialog.locator('h2').innerText()).toBe('Uninstall the PTR?');
    await dialog.getByRole('button', { name: 'Uninstall', exact: true }).click();
    await expect.poll(() => backend.callsOf('uninstall_game_ptr')).toEqual([{ gameId: 9, removeFiles: false }]);
    await expect.poll(() => page.locator('[data-item="9-ptr"]').count()).toBe(0);

    await page.locator('[data-item="9-live"] .item-header').click();
    await page.locator('[data-action="uninstall"]').click();
    expect(await page.locator('[data-action="uninstall"]').innerText()).toBe('Uninstall The War Within');
    // Cancel stores nothing.
    await dialog.getByRole('button', { name: 'Cancel' }).last().click();
    expect(await dialog.count()).toBe(0);
    await page.locator('[data-action="uninstall"]').click();
    await dialog.getByRole('checkbox', { name: 'Also delete game files from disk' }).click();
    await dialog.getByRole('button', { name: 'Uninstall', exact: true }).click();
    await expect.poll(() => backend.callsOf('uninstall_game')).toEqual([{ gameId: 9, removeFiles: true }]);
    await expect.poll(() => page.locator('[data-item="9-live"]').count()).toBe(0);

    await page.locator('[data-item="1-live"] .item-header').click();
    await page.locator('[data-action="reset"]').click();
    expect(await dialog.locator('h2').innerText()).toBe("Reset this game's settings?");
    await dialog.getByRole('button', { name: 'Reset', exact: true }).click();
    await expect.poll(() => backend.callsOf('uninstall_game')).toEqual([{ gameId: 9, removeFiles: true }, { gameId: 1, removeFiles: false }]);
    await page.locator('.empty', { hasText: 'No games installed yet.' }).waitFor();
    await finish(opened);
  });

  it('What\'s new renders the releases with their labels and UTC dates; a failure offers a retry', async () => {
    let fail = true;
    const opened = await openSettings({
      handlers: { get_changelog: () => { if (fail) throw appError('network', 'offline'); return changelog; } },
    });
    const { page, backend } = opened;
    await tab(page, 'changelog').click();
    await page.locator('.status.error', { hasText: 'Could not fetch the changelog.' }).waitFor();
    fail = false;
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.locator('.release').first().waitFor();
    expect(await page.locator('.release-head').allInnerTexts()).toEqual(['v2.0.1\nMarch 15, 2026\nCurrent', 'v2.0.0\nJanuary 2, 2026']);
    expect(await page.locator('.type').allInnerTexts()).toEqual(['NEW', 'FIX', 'IMPROVEMENT', 'HEADS UP']);
    const colours = await page.locator('.type').evaluateAll((nodes) => nodes.map((n) => getComputedStyle(n).color));
    expect(colours).toEqual(['rgb(134, 239, 172)', 'rgb(252, 165, 165)', 'rgb(147, 197, 253)', 'rgb(252, 211, 77)']);
    // Fetched once per page life.
    await tab(page, 'general').click();
    await tab(page, 'changelog').click();
    expect(backend.callsOf('get_changelog')).toHaveLength(2);
    await finish(opened);
  });

  it('Support exports through the save dialog and shows the folder of the archive', async () => {
    const opened = await openSettings({
      handlers: {
        diagnostics_suggested_filename: () => 'velkarune-diagnostics-2026-12-16.zip',
        'plugin:dialog|save': (args) => (args.options as { defaultPath: string }).defaultPath,
        export_diagnostics: (args) => args.targetPath,
        show_in_explorer: () => null,
      },
    });
    const { page, backend } = opened;
    await tab(page, 'support').click();
    await page.locator('[data-action="export"]').click();
    await page.locator('.saved-line').waitFor();
    expect(backend.callsOf('plugin:dialog|save')).toEqual([{
      options: {
        title: 'Export diagnostics',
        defaultPath: '/home/player/Desktop/velkarune-diagnostics-2026-12-16.zip',
        filters: [{ name: 'ZIP archive', extensions: ['zip'] }],
      },
    }]);
    expect(backend.callsOf('export_diagnostics')).toEqual([{ targetPath: '/home/player/Desktop/velkarune-diagnostics-2026-12-16.zip' }]);
    expect(await page.locator('.saved-line').innerText()).toBe('✓ velkarune-diagnostics-2026-12-16.zip');
    await page.locator('[data-action="open-folder"]').click();
    await expect.poll(() => backend.callsOf('show_in_explorer')).toEqual([{ path: '/home/player/Desktop' }]);

    await page.getByRole('button', { name: 'Done' }).click();
    await expect.poll(() => backend.callsOf('plugin:window|close')).toEqual([{ label: 'settings' }]);
    await finish(opened);
  });

  it.each(['en', 'fr', 'es', 'ru', 'pt'])('screenshots of every tab in %s', async (locale) => {
    const opened = await openSettings({ locale, installs: [[9, tww()], [1, wrath()]], handlers: { get_geolocation_is_russian: () => locale === 'ru' } });
    const { page } = opened;
    for (const id of ['general', 'downloads', 'game', 'changelog', 'support']) {
      await tab(page, id).click();
      if (id === 'changelog') await page.locator('.release').first().waitFor();
      await page.screenshot({ path: `${artifacts}settings-${id}-${locale}.png` });
    }
    await tab(page, 'game').click();
    await page.locator('[data-item="9-live"] .item-header').click();
    await page.locator('.item-body').waitFor();
    await page.screenshot({ path: `${artifacts}settings-game-open-${locale}.png` });
    await finish(opened);
  });
});
