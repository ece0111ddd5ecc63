// The settings, locate and migration pages against the launcher's real back end (the harness):
// what they store reaches the store files, the autostart entry and the archive on disk. Only the
// framework's own operations (dialogs, paths, the window) are answered by the stand-in.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile, chmod } from 'node:fs/promises';
import { basename, join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { tables } from '../../src/lib/i18n';
import { harnessPath, heldAgentPort, missingAgent, startHarness, type Harness } from './support/harness';
import { closeChecked as finish, openPage, sharedBrowser } from './support/pages';

const run = promisify(execFile);
const gameFolderTool = process.env.VELKARUNE_FAKE_GAME_FOLDER;

const browser = sharedBrowser();

type Handler = (args: Record<string, unknown>) => unknown;

// A page whose launcher commands go to the harness, and whose events come from it.
async function openOnHarness(harness: Harness, label: string, handlers: Record<string, Handler>, path?: string) {
  const opened = await openPage(browser(), label, {
    'plugin:app|version': () => '2.0.1',
    'plugin:path|resolve_directory': (args) => (args.directory === 18 ? join(harness.home, 'Desktop') : harness.home),
    'plugin:path|join': (args) => join(...(args.paths as string[])),
    'plugin:path|dirname': (args) => String(args.path).replace(/\/[^/]*$/, ''),
    'plugin:window|close': () => null,
    ...handlers,
  }, { width: 1000, height: 700, path });
  opened.backend.forwardTo((cmd, args) => harness.call(cmd, args, label));
  harness.onEvent((event, payload) => void opened.backend.emit(event, payload).catch(() => {}));
  return opened;
}

const storeFile = (harness: Harness, name: string) => join(harness.data, 'com.velkarune.launcher', name);
const readJson = async (file: string) => JSON.parse(await readFile(file, 'utf8'));

async function makeGameFolder(folder: string, executable: string, version: string, locale?: string) {
  await run(gameFolderTool!, [folder, executable, version, ...(locale ? [locale] : [])]);
}

describe('pages on the real back end', () => {
  // Without the harness or the game-folder tool these cannot run: a failure that says so, not a skip.
  beforeAll(() => {
    const missing = [
      !harnessPath && 'VELKARUNE_HARNESS (the launcher-harness binary)',
      !gameFolderTool && 'VELKARUNE_FAKE_GAME_FOLDER (the fake-game-folder tool)',
    ].filter(Boolean);
    if (missing.length > 0) throw new Error(`${missing.join(' and ')} not set; CTest's web_playwright sets both`);
  });

  it('settings: the autostart entry, the speed limit, the game records and the diagnostics archive', async () => {
    const harness = await startHarness();
    try {
      const wrath = join(harness.home, 'Games', 'Wrath');
      await makeGameFolder(wrath, 'Wow.exe', '3.3.5.12340', 'enUS');
      await harness.call('save_install', { gameId: 1, installPath: wrath, executable: 'Wow.exe', language: 'enUS' });
      await harness.call('open_settings_window_cmd', { gameId: 1, variant: 'live' });
      const archive = join(harness.home, 'Desktop', 'diag.zip');
      await mkdir(join(harness.home, 'Desktop'), { recursive: true });
      let dialogAnswer: string | null = null;
      const opened = await openOnHarness(harness, 'settings', {
        'plugin:dialog|open': () => dialogAnswer,
        'plugin:dialog|save': () => archive,
      });
      const { page, backend } = opened;
      await page.locator('[data-item="1-live"] .item-body').waitFor();

      // The game record: executable inside the folder, language, arguments.
      await makeGameFolder(wrath, 'WowCustom.exe', '3.3.5.12340');
      dialogAnswer = join(wrath, 'WowCustom.exe');
      await page.locator('[data-action="change-executable"]').click();
      await page.getByRole('button', { name: 'Game language', exact: true }).click();
      await page.getByRole('option', { name: 'French', exact: true }).click();
      await page.getByRole('checkbox', { name: 'Extra launch arguments' }).click();
      const args = page.getByRole('textbox', { name: 'Extra launch arguments' });
      await args.fill('-console');
      await args.press('Tab');
      await expect.poll(async () => (await readJson(storeFile(harness, 'installs.json')))['1']).toMatchObject({
        executable: 'WowCustom.exe', language: 'frFR', extra_args: '-console',
      });
      await expect.poll(() => page.locator('[data-field="executable"]').inputValue()).toBe('WowCustom.exe');

      // Start at login writes the XDG autostart entry; turning it off removes it and the minimized start.
      const entry = join(harness.config, 'autostart', 'com.velkarune.launcher.desktop');
      await page.locator('[data-tab="general"]').click();
      await page.getByRole('checkbox', { name: 'Start the launcher when I log in' }).click();
      await expect.poll(() => existsSync(entry)).toBe(true);
      expect(await readFile(entry, 'utf8')).toContain('--minimized');
      await page.getByRole('checkbox', { name: 'Start minimized to the system tray' }).click();
      await expect.poll(() => harness.call('get_auto_start_minimized', {})).toBe(true);
      await page.getByRole('checkbox', { name: 'Start the launcher when I log in' }).click();
      await expect.poll(() => existsSync(entry)).toBe(false);
      await expect.poll(() => harness.call('get_auto_start_minimized', {})).toBe(false);
      // Allow multiple launches reaches the other windows (main's Play button) as settings:changed.
      const changes: unknown[] = [];
      harness.onEvent((event, payload) => event === 'settings:changed' && changes.push(payload));
      await page.getByRole('checkbox', { name: 'Allow several games at once' }).click();
      await expect.poll(() => changes).toContainEqual({ key: 'allow_multiple_launches', value: true });
      expect(await harness.call('get_allow_multiple_launches', {})).toBe(true);

      await page.locator('[data-tab="downloads"]').click();
      const speed = page.locator('#speed-limit');
      await speed.fill('');
      await speed.pressSequentially('1a2');
      await speed.press('Tab');
      await expect.poll(() => harness.call('get_download_speed_limit', {})).toBe(12);

      // The diagnostics archive is written where the save dialog said and opens as a ZIP.
      await page.locator('[data-tab="support"]').click();
      await page.locator('[data-action="export"]').click();
      await page.locator('.saved-line').waitFor({ timeout: 30_000 });
      await run('python3', ['-m', 'zipfile', '-t', archive]);
      const listing = (await run('python3', ['-m', 'zipfile', '-l', archive])).stdout;
      expect(listing.length).toBeGreaterThan(0);
      await page.locator('[data-action="open-folder"]').click();
      await expect.poll(() => backend.callsOf('show_in_explorer')).toEqual([{ path: join(harness.home, 'Desktop') }]);

      // Uninstall through the confirm dialog forgets the record.
      // The item opened by the target stays open across the tab change.
      await page.locator('[data-tab="game"]').click();
      await page.locator('[data-action="reset"]').click();
      await page.getByRole('dialog').getByRole('button', { name: 'Reset', exact: true }).click();
      await page.locator('.empty').waitFor();
      expect((await readJson(storeFile(harness, 'installs.json')))['1']).toBeUndefined();
      expect(existsSync(join(wrath, 'Wow.exe'))).toBe(true);
      await finish(opened);
    } finally {
      await harness.stop();
    }
  }, 180_000);

  it('locate: a real game folder is validated with its language and added; an older one shows both builds', async () => {
    const harness = await startHarness();
    try {
      const good = join(harness.home, 'Games', 'Wrath');
      const old = join(harness.home, 'Games', 'Wrath-3.3.0');
      const empty = join(harness.home, 'Games', 'Empty');
      await makeGameFolder(good, 'Wow.exe', '3.3.5.12340', 'frFR');
      await makeGameFolder(old, 'Wow.exe', '3.3.0.11159');
      await mkdir(empty, { recursive: true });
      await harness.call('open_locate_window_cmd', { gameId: 1 });
      const folders = [empty, old, good];
      const opened = await openOnHarness(harness, 'locate', { 'plugin:dialog|open': () => folders.shift() ?? null });
      const { page, backend } = opened;
      const status = () => page.locator('.card').getAttribute('data-status');
      await page.getByRole('button', { name: 'Browse' }).click();
      await expect.poll(status).toBe('error_no_exe');
      expect(await page.locator('.card-title').innerText()).toBe('World of Warcraft executable not found');
      await page.getByRole('button', { name: 'Browse' }).click();
      await expect.poll(status).toBe('error_wrong_version');
      expect(await page.locator('[data-line="detected"]').innerText()).toBe('Detected build: 3.3.0.11159');
      await page.getByRole('button', { name: 'Browse' }).click();
      await expect.poll(status).toBe('success');
      expect(await page.locator('.card-title').innerText()).toBe('World of Warcraft executable found Wow.exe');
      expect(await page.locator('#locate-language').inputValue()).toBe('frFR');
      await page.getByRole('button', { name: 'Add game' }).click();
      await expect.poll(() => backend.callsOf('plugin:window|close')).toEqual([{ label: 'locate' }]);
      expect((await readJson(storeFile(harness, 'installs.json')))['1']).toMatchObject({ install_path: good, executable: 'Wow.exe', language: 'frFR' });
      await finish(opened);
    } finally {
      await harness.stop();
    }
  });

  // The previous launcher under LOCALAPPDATA/APPDATA: its settings with two games (one complete
  // in the catalogue version, one whose folder is gone) and an uninstaller script.
  async function legacyLauncher(root: string, game: string) {
    const local = join(root, 'local');
    const roaming = join(root, 'roaming');
    const installDir = join(local, 'Programs', 'VelkaruneLauncher');
    await mkdir(installDir, { recursive: true });
    const uninstaller = join(installDir, 'Uninstall VelkaruneLauncher.exe');
    await writeFile(uninstaller, '#!/bin/sh\necho "run:$*" >> "$(dirname "$0")/calls"\nexit 0\n');
    await chmod(uninstaller, 0o755);
    await mkdir(join(roaming, 'Velkarune Launcher'), { recursive: true });
    await writeFile(join(roaming, 'Velkarune Launcher', 'config.json'), JSON.stringify({
      settings: { language: 'en', gameSettings: {
        1: { installPath: game, language: 'enUS' },
        3: { installPath: join(root, 'gone'), language: 'frFR' },
      } },
    }));
    return { LOCALAPPDATA: local, APPDATA: roaming, USERPROFILE: join(root, 'profile'), installDir };
  }

  it.each(['migrate', 'skip'] as const)('migration on a previous launcher with two games: %s', async (choice) => {
    let harness: Harness | undefined;
    const scratch = await startHarness();
    try {
      const game = join(scratch.home, 'Legacy', 'Wrath');
      await makeGameFolder(game, 'Wow.exe', '3.3.5.12340', 'enUS');
      const { installDir, ...env } = await legacyLauncher(scratch.home, game);
      harness = await startHarness(env);
      const opened = await openOnHarness(harness, 'main', {}, '/tests/e2e/pages/migration/migration.html');
      const { page } = opened;
      await page.locator('[data-state="ready"]').waitFor({ timeout: 20_000 });
      expect(await page.locator('.candidate').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-kind')))).toEqual(['eligible', 'path_missing']);
      expect(await page.locator('.reason').innerText()).toBe('The install folder no longer exists on disk (moved, deleted, or drive disconnected).');
      if (choice === 'migrate') {
        await page.getByRole('button', { name: 'Migrate 1 game(s) to v2' }).click();
        await page.locator('[data-state="complete"]').waitFor({ timeout: 30_000 });
        expect(await page.locator('.text').innerText()).toBe('1 games imported. Migration to v2 is complete.');
        expect((await readJson(storeFile(harness, 'installs.json')))['1']).toMatchObject({ install_path: game, executable: 'Wow.exe' });
        expect(await readFile(join(installDir, 'calls'), 'utf8')).toContain('run:/S');
        expect(await harness.call('legacy_status', {})).toMatchObject({ outcome: 'imported' });
      } else {
        await page.getByRole('button', { name: "Don't migrate" }).click();
        await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
        expect(await harness.call('legacy_status', {})).toMatchObject({ outcome: 'skipped' });
        expect(existsSync(storeFile(harness, 'installs.json')) ? (await readJson(storeFile(harness, 'installs.json')))['1'] : undefined).toBeUndefined();
        // A new load of the page asks again and finds the outcome: no dialog.
        await page.reload();
        await expect.poll(() => opened.backend.callsOf('legacy_status').length).toBe(2);
        expect(await page.getByRole('dialog').count()).toBe(0);
      }
      await finish(opened);
    } finally {
      await harness?.stop();
      await scratch.stop();
    }
  });
});

// Not skipped without the harness: startHarness fails with what is missing.
describe('refused starts on the real back end', () => {
  it.each([
    ['fr', 'the agent missing', async () => ({ env: await missingAgent(), expected: tables.fr.downloader.error.sidecar_missing, release: async () => {} })],
    ['en', 'the agent port taken', async () => {
      const held = await heldAgentPort();
      return { env: held.env, expected: tables.en.downloader.error.port_in_use.replace('{port}', String(held.port)), release: held.release };
    }],
  ] as const)('install page in %s, %s: the translated download error', async (locale, _, setUp) => {
    const { env, expected, release } = await setUp();
    const harness = await startHarness(env);
    try {
      await harness.call('set_locale', { locale });
      await harness.call('open_install_window_cmd', { gameId: 5 });
      const opened = await openOnHarness(harness, 'install', {
        'plugin:path|basename': (args) => basename(String(args.path)),
        'plugin:dialog|open': () => null,
      });
      const { page, backend } = opened;
      const start = page.getByRole('button', { name: tables[locale].install.installation_start });
      await expect.poll(() => start.isDisabled(), { timeout: 20_000 }).toBe(false);
      await start.click();
      const message = page.locator('.message');
      await message.waitFor({ timeout: 20_000 });
      expect(await message.innerText()).toBe(expected);
      expect(await start.isDisabled()).toBe(false);
      expect(backend.callsOf('plugin:window|close')).toEqual([]);
      await finish(opened);
    } finally {
      await harness.stop();
      await release();
    }
  }, 120_000);
});
