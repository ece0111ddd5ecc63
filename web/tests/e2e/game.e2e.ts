import { mkdir } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { tables } from '../../src/lib/i18n';
import { appError, settingsAnswers, type StubBackend } from './support/backend';
import { heldAgentPort, missingAgent, startHarness } from './support/harness';
import { artifacts, closeChecked, openPage, sharedBrowser } from './support/pages';

const browserOf = sharedBrowser();
const shots = `${artifacts}game/`;
beforeAll(() => mkdir(shots, { recursive: true }));

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

interface Install {
  install_path: string;
  executable: string;
  language: string;
  data_version?: number;
  ptr?: Record<string, unknown> | null;
}

const cataclysm: Install = { install_path: '/home/player/Games/Cataclysm', executable: 'Wow.exe', language: 'enUS' };
const warWithin = (dataVersion: number, ptr: Install['ptr'] = null): Install => ({
  install_path: '/home/player/Games/TWW', executable: 'WoW 11.1.5 - Velkarune.exe', language: 'frFR', data_version: dataVersion, ptr,
});

// The back end's side of the game page: a mutable record set announced through installs:changed.
class Library {
  constructor(readonly records = new Map<number, Install>()) {}
  list = () => [...this.records].map(([game_id, install]) => ({ game_id, install }));
}

function handlers(library: Library, shown: number, overrides: Handlers = {}, locale = 'en'): Handlers {
  return {
    ...settingsAnswers(locale),
    get_last_selected_game: () => shown,
    get_session: () => ({ email: 'player@example.com', service_flags: 0 }),
    list_installs: () => library.list(),
    list_active_downloads: () => [],
    list_pending_downloads: () => [],
    get_running_games: () => [],
    legacy_status: () => ({ detected: false }),
    get_latest_news: () => [],
    get_all_realms: () => [{ id: 2, players_online: 1, online: true }, { id: 14, players_online: 1234, online: true }],
    'plugin:updater|check': () => null,
    'plugin:shell|open': () => null,
    'plugin:path|join': (args) => (args.paths as string[]).join('/'),
    set_last_selected_game: () => null,
    launch_game: () => null,
    pause_install: () => null,
    resume_install: () => null,
    cancel_install: () => null,
    uninstall_game: (args) => {
      library.records.delete(args.gameId as number);
      return null;
    },
    ...overrides,
  };
}

async function openGame(library: Library, shown: number, overrides: Handlers = {}, locale = 'en', path?: string) {
  const all = handlers(library, shown, overrides, locale);
  // The test pages run on the real clock; the main page's clock is the test's.
  const opened = await openPage(browserOf(), 'main', all, {
    width: 1200, height: 800, path, before: path ? undefined : (page) => page.clock.install(),
  });
  await expect.poll(() => opened.backend.listenersOf('close-dialog:show').length).toBe(1);
  return opened;
}

const mainButton = (page: Page) => page.locator('.play-button .main');
const toastTexts = (page: Page) => page.locator('.toast .message').allInnerTexts();

function progress(gameId: number, state: string, completed: number, total: number, extra: Record<string, unknown> = {}) {
  return { gameId, state, completedBytes: completed, totalBytes: total, downloadSpeed: 0, activeChunks: 0, scannedFiles: 0, totalFiles: 0, error: null, ...extra };
}

const portInUse = 'download.error.port_in_use|port=16800|raw=bind 127.0.0.1:16800: Address already in use';

describe('game page', () => {
  it('labels its button from the download, caps it at 99 % while the card shows 100 %, and follows a launch', async () => {
    const library = new Library(new Map([[2, cataclysm]]));
    const { page, backend, errors, violations } = await openGame(library, 2);
    const button = mainButton(page);
    await expect.poll(() => button.innerText()).toBe('Play');
    expect(await page.locator('.version-line').innerText()).toBe('Version: 4.3.4.15995');
    expect(await page.locator('.game-links a span').allTextContents()).toEqual(['Live Changelog', 'Bugtracker']);
    await page.screenshot({ path: `${shots}game-installed-en.png` });

    const card = page.locator('.downloads-panel .card[data-game="2"]');
    const cases: [ReturnType<typeof progress>, string, string, string][] = [
      [progress(2, 'pending', 0, 0), 'Downloading 0%', '0%', 'Pending'],
      [progress(2, 'scanning', 0, 4096, { scannedFiles: 120, totalFiles: 609 }), 'Scanning…', '0%', 'Scanning'],
      [progress(2, 'downloading', 421, 1000, { downloadSpeed: 1048576 }), 'Downloading 42%', '42%', 'Downloading'],
      [progress(2, 'downloading', 5, 0), 'Downloading 0%', '0%', 'Downloading'],
      [progress(2, 'downloading', 1000, 1000), 'Downloading 99%', '100%', 'Downloading'],
      [progress(2, 'paused', 2048, 4096), 'Paused', '50%', 'Paused'],
      [progress(2, 'extracting', 4096, 4096), 'Extracting…', '100%', 'Extracting'],
      [progress(2, 'failed', 1024, 4096, { error: portInUse }), 'Failed', '25%', 'Failed'],
    ];
    for (const [payload, label, percent, status] of cases) {
      await backend.emit('download:progress', payload);
      await expect.poll(() => button.innerText()).toBe(label);
      expect(await button.isDisabled()).toBe(true);
      // The first download opened the panel by itself.
      expect(await card.locator('.percent').innerText()).toBe(percent);
      expect(await card.locator('.status-text').innerText()).toBe(status);
    }
    // The failed card: the translated error with its port, the raw line, and retry in place of pause.
    expect(await card.locator('.error-text').innerText()).toBe(
      'The download port (16800) is in use by another application. Close other download managers and try again.',
    );
    expect(await card.locator('.raw').innerText()).toBe('bind 127.0.0.1:16800: Address already in use');
    expect(await card.getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')))).toEqual(['Retry', 'Cancel']);
    // A failed download is not counted: no badge.
    expect(await page.getByTestId('downloads-badge').count()).toBe(0);
    await card.getByRole('button', { name: 'Retry' }).click();
    await expect.poll(() => backend.callsOf('resume_install')).toEqual([{ gameId: 2 }]);

    // The sizes, the speed of a running download, and the count of a scan.
    await backend.emit('download:progress', progress(2, 'downloading', 1024, 1048576, { downloadSpeed: 2048 }));
    await expect.poll(() => card.locator('.size').innerText()).toBe('1.0 KB / 1.0 MB');
    expect(await card.locator('.speed').innerText()).toBe('2.0 KB/s');
    expect(await page.getByTestId('downloads-badge').innerText()).toBe('1');
    await page.screenshot({ path: `${shots}panel-downloading-en.png` });
    await backend.emit('download:progress', progress(2, 'scanning', 0, 0));
    await expect.poll(() => card.locator('.verifying').innerText()).toBe('Verifying existing files');
    await backend.emit('download:progress', progress(2, 'scanning', 0, 0, { scannedFiles: 120, totalFiles: 609 }));
    await expect.poll(() => card.locator('.verifying').innerText()).toBe('Verifying existing files (120 / 609)');

    // Done: the card leaves, the panel closes 2 s later unless another download comes in. The
    // page's clock stands still here and moves only when told.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await backend.emit('download:progress', progress(2, 'completed', 4096, 4096));
    await card.waitFor({ state: 'detached' });
    await page.getByText('No downloads in progress.').waitFor();
    await page.clock.runFor(1500);
    await backend.emit('download:progress', progress(5, 'pending', 0, 0));
    await page.locator('.downloads-panel .card[data-game="5"]').waitFor();
    await page.clock.runFor(1000);
    expect(await page.locator('.downloads-panel').count()).toBe(1);
    await backend.emit('download:progress', progress(5, 'completed', 0, 0));
    await page.clock.runFor(1900);
    expect(await page.locator('.downloads-panel').count()).toBe(1);
    await page.clock.runFor(200);
    await page.locator('.downloads-panel').waitFor({ state: 'detached' });
    await page.clock.resume();
    await expect.poll(() => button.innerText()).toBe('Play');

    // Launch: "Launching…" until the window shows, then "Running", then back to Play.
    await button.click();
    await expect.poll(() => backend.callsOf('launch_game')).toEqual([{ gameId: 2, variant: 'live', supportsAutologin: false }]);
    await backend.emit('game:running_changed', { game_id: 2, running: true });
    await expect.poll(() => button.innerText()).toBe('Launching…');
    await page.screenshot({ path: `${shots}game-launching-en.png` });
    await backend.emit('game:window_shown', { game_id: 2 });
    await expect.poll(() => button.innerText()).toBe('Running');
    expect(await button.isDisabled()).toBe(true);
    // With multiple launches allowed, a shown game can be started again.
    await backend.emit('settings:changed', { key: 'allow_multiple_launches', value: true });
    await expect.poll(() => button.isDisabled()).toBe(false);
    expect(await button.innerText()).toBe('Play');
    await button.click();
    await expect.poll(() => backend.callsOf('launch_game')).toHaveLength(2);
    await backend.emit('game:running_changed', { game_id: 2, running: false });
    expect(await violations()).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('gives the card buttons tooltips that follow their label and go with the card; its own close waits for the pointer', async () => {
    const library = new Library(new Map([[2, cataclysm]]));
    const { page, backend, errors, violations } = await openGame(library, 2);
    const card = page.locator('.downloads-panel .card[data-game="2"]');
    const tooltip = page.getByRole('tooltip');
    await backend.emit('download:progress', progress(2, 'downloading', 421, 1000));
    await card.waitFor();
    // No native tooltip, which would keep its first text and outlive its button.
    expect(await card.getByRole('button').evaluateAll((buttons) => buttons.filter((b) => b.hasAttribute('title')).length)).toBe(0);
    await card.getByRole('button', { name: 'Pause' }).hover();
    await page.clock.runFor(600);
    await expect.poll(() => tooltip.allInnerTexts()).toEqual(['Pause']);
    // Paused from elsewhere while the pointer rests on it: the tooltip says what the button does now.
    await backend.emit('download:progress', progress(2, 'paused', 421, 1000));
    await card.getByRole('button', { name: 'Resume' }).waitFor();
    await expect.poll(() => tooltip.allInnerTexts()).toEqual(['Resume']);
    await page.screenshot({ path: `${shots}panel-tooltip-resume-en.png` });
    // The card leaves with its download: its tooltip goes with it.
    await backend.emit('download:progress', progress(2, 'completed', 1000, 1000));
    await card.waitFor({ state: 'detached' });
    expect(await tooltip.count()).toBe(0);

    // The pointer on the panel when its 2 s are up: it stays until the pointer leaves, so a click
    // meant for it cannot land on the page beneath.
    await page.locator('.downloads-panel h2').hover();
    await page.clock.runFor(2100);
    expect(await page.locator('.downloads-panel').count()).toBe(1);
    await page.mouse.move(20, 780);
    await page.locator('.downloads-panel').waitFor({ state: 'detached' });
    expect(await violations()).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('blocks an install while another game downloads, names it, and lets an unknown game\'s row be cancelled', async () => {
    const library = new Library(new Map([[2, cataclysm]]));
    const { page, backend, errors } = await openGame(library, 5, {
      list_pending_downloads: () => [
        { gameId: 3, totalBytes: 4096, totalFiles: 12, lastCompletedBytes: 1024 },
        { gameId: 42, totalBytes: 2048, totalFiles: 1, lastCompletedBytes: 0 },
      ],
      list_active_downloads: () => [3],
      open_install_window_cmd: () => null,
      open_locate_window_cmd: () => null,
    });
    // Rows of an earlier run: counted, the panel open on its own, each a paused card.
    await expect.poll(() => page.getByTestId('downloads-badge').innerText()).toBe('2');
    const cards = page.locator('.downloads-panel .card');
    await expect.poll(() => cards.evaluateAll((all) => all.map((c) => c.getAttribute('data-game')))).toEqual(['42', '3']);
    const pandaria = cards.nth(1);
    expect(await pandaria.locator('.status-text').innerText()).toBe('Paused');
    expect(await pandaria.locator('.size').innerText()).toBe('1.0 KB / 4.0 KB');
    expect(await cards.first().locator('.name').innerText()).toBe('#42');

    // A game without a record: Install, and the locate line.
    const button = mainButton(page);
    expect(await button.innerText()).toBe('Install');
    await page.getByRole('button', { name: 'Locate the game' }).click();
    await expect.poll(() => backend.callsOf('open_locate_window_cmd')).toEqual([{ gameId: 5 }]);
    await page.mouse.click(700, 600); // outside: the panel closes
    await page.screenshot({ path: `${shots}game-not-installed-en.png` });
    await button.click();
    await expect.poll(() => toastTexts(page)).toEqual(['Only one download at a time. Pause or cancel "Mists of Pandaria" first.']);
    expect(backend.callsOf('open_install_window_cmd')).toEqual([]);

    // The unknown game's card can be cancelled; the confirmation names it by its number.
    await page.getByRole('button', { name: 'Downloads' }).click();
    await cards.first().getByRole('button', { name: 'Cancel' }).click();
    const confirm = page.getByRole('dialog', { name: 'Cancel download?' });
    await confirm.getByText('Are you sure you want to cancel the download of #42?').waitFor();
    await confirm.getByRole('button', { name: 'Cancel download' }).click();
    await expect.poll(() => backend.callsOf('cancel_install')).toEqual([{ gameId: 42, deleteFiles: false }]);
    expect(backend.callsOf('pause_install')).toEqual([]); // it was not running
    await backend.emit('download:progress', progress(42, 'failed', 0, 2048, { error: 'cancelled' }));
    await expect.poll(() => cards.count()).toBe(1);

    // Another game's failed download does not block.
    await backend.emit('download:progress', progress(3, 'failed', 1024, 4096, { error: 'download.error.disk_full' }));
    await page.mouse.click(700, 600);
    await button.click();
    await expect.poll(() => backend.callsOf('open_install_window_cmd')).toEqual([{ gameId: 5 }]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('keeps a download that completed while the start-up lists were out finished', async () => {
    const library = new Library(new Map([[2, cataclysm]]));
    let answerPending: ((rows: unknown) => void) | undefined;
    // The page's start waits for the lists, so this one does not wait for the page's subscriptions.
    const { page, backend, errors } = await openPage(browserOf(), 'main', handlers(library, 2, {
      list_active_downloads: () => [2],
      list_pending_downloads: () => new Promise((resolve) => (answerPending = resolve)),
    }), { width: 1200, height: 800 });
    await expect.poll(() => answerPending).toBeDefined();
    await expect.poll(() => backend.listenersOf('download:progress').length).toBe(1);
    // The engine finishes game 2 after answering the active list and before the pending one.
    await backend.emit('download:progress', progress(2, 'completed', 4096, 4096));
    answerPending!([
      { gameId: 2, totalBytes: 4096, totalFiles: 3, lastCompletedBytes: 2048 },
      { gameId: 5, totalBytes: 8192, totalFiles: 4, lastCompletedBytes: 1024 },
    ]);
    await expect.poll(() => page.getByTestId('downloads-badge').innerText()).toBe('1');
    expect(await page.locator('.downloads-panel .card').evaluateAll((all) => all.map((c) => c.getAttribute('data-game')))).toEqual(['5']);
    expect(await mainButton(page).innerText()).toBe('Play');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('pauses a running download while asking to cancel it, resumes it on "Keep downloading", deletes files when asked', async () => {
    const library = new Library(new Map([[2, cataclysm]]));
    const { page, backend, errors } = await openGame(library, 2, { cancel_install: () => { throw appError('internal', 'agent gone'); } });
    await backend.emit('download:progress', progress(2, 'downloading', 512, 4096));
    const card = page.locator('.downloads-panel .card[data-game="2"]');
    await card.waitFor();
    const dialog = page.getByRole('dialog', { name: 'Cancel download?' });

    await card.getByRole('button', { name: 'Cancel' }).click();
    await dialog.getByText('Are you sure you want to cancel the download of Cataclysm?').waitFor();
    expect(backend.callsOf('pause_install')).toEqual([{ gameId: 2 }]);
    await page.screenshot({ path: `${shots}cancel-dialog-en.png` });
    await dialog.locator('.confirm-cancel').click();
    await expect.poll(() => backend.callsOf('resume_install')).toEqual([{ gameId: 2 }]);
    expect(await card.isVisible()).toBe(true); // a click in the dialog is not outside the panel

    // Escape hides the confirmation (resuming) and closes the panel too.
    await card.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.downloads-panel').waitFor({ state: 'detached' });
    expect(await dialog.count()).toBe(0);
    await expect.poll(() => backend.callsOf('resume_install')).toHaveLength(2);

    // A refused cancel: its toast, and no card removed.
    await page.getByRole('button', { name: 'Downloads' }).click();
    await card.getByRole('button', { name: 'Cancel' }).click();
    await dialog.getByText('Also delete the partial files on disk').click();
    await dialog.getByRole('button', { name: 'Cancel download' }).click();
    await expect.poll(() => backend.callsOf('cancel_install')).toEqual([{ gameId: 2, deleteFiles: true }]);
    await expect.poll(() => toastTexts(page)).toEqual(['Failed to cancel the download.']);
    backend.handle('cancel_install', () => null);
    await card.getByRole('button', { name: 'Cancel' }).click();
    await dialog.getByRole('button', { name: 'Cancel download' }).click();
    await expect.poll(() => toastTexts(page)).toContain('Cancelled download of Cataclysm.');
    expect(backend.callsOf('cancel_install').at(-1)).toEqual({ gameId: 2, deleteFiles: false }); // the box starts clear each time
    expect(errors).toEqual([]);
    await page.close();
  });

  it('shows a launch error as the back end words it, and the cog menu\'s actions with their texts', async () => {
    const library = new Library(new Map([[2, cataclysm]]));
    const { page, backend, errors } = await openGame(library, 2, {
      launch_game: () => { throw appError('invalid_input', 'Game executable not found: /home/player/Games/Cataclysm/Wow.exe'); },
      show_in_explorer: () => null,
      clear_game_cache: () => null,
      open_settings_window_cmd: () => null,
    });
    const button = mainButton(page);
    await expect.poll(() => button.innerText()).toBe('Play');
    await button.click();
    await expect.poll(() => toastTexts(page)).toEqual(['Game executable not found: /home/player/Games/Cataclysm/Wow.exe']);
    expect(await button.isDisabled()).toBe(false);
    expect(await button.innerText()).toBe('Play');

    const cog = page.getByRole('button', { name: 'Settings' });
    const entry = (name: string) => page.getByRole('menuitem', { name });
    await cog.click();
    await page.screenshot({ path: `${shots}cog-menu-en.png` });
    await entry('Game settings').click();
    await expect.poll(() => backend.callsOf('open_settings_window_cmd')).toEqual([{ gameId: 2, variant: 'live' }]);
    await cog.click();
    await entry('Open in file manager').click();
    await expect.poll(() => backend.callsOf('show_in_explorer')).toEqual([{ path: '/home/player/Games/Cataclysm' }]);
    await cog.click();
    await entry('Clear Cache').click();
    await expect.poll(() => backend.callsOf('clear_game_cache')).toEqual([{ installPath: '/home/player/Games/Cataclysm' }]);
    await expect.poll(() => toastTexts(page)).toContain('Cache cleared.');

    const clearCacheRefusals: [unknown, string][] = [
      [appError('internal', 'remove /home/player/Games/Cataclysm/Cache: the game is running: Device or resource busy (os error 16)'), 'The game is currently running. Close it and try again.'],
      [appError('storage', 'remove /home/player/Games/Cataclysm/Cache/x: Permission denied (os error 13)'), 'The game is currently running. Close it and try again.'],
      [appError('storage', 'Input/output error (os error 5)'), 'Input/output error (os error 5)'],
      ['plain text refusal', 'Failed to clear cache.'],
    ];
    for (const [refusal, text] of clearCacheRefusals) {
      backend.handle('clear_game_cache', () => { throw refusal; });
      await cog.click();
      await entry('Clear Cache').click();
      await expect.poll(() => toastTexts(page)).toContain(text);
    }
    backend.handle('show_in_explorer', () => { throw appError('internal', 'no file manager'); });
    await cog.click();
    await entry('Open in file manager').click();
    await expect.poll(() => toastTexts(page)).toContain('Could not open the install folder.');

    // A click outside closes the menu; Escape too.
    await cog.click();
    await page.mouse.click(700, 400);
    expect(await page.getByRole('menu').count()).toBe(0);
    await cog.click();
    await page.keyboard.press('Escape');
    expect(await page.getByRole('menu').count()).toBe(0);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('resets and uninstalls through their confirmations', async () => {
    const library = new Library(new Map([[2, cataclysm], [6, { ...cataclysm, install_path: '/home/player/Games/BfA' }]]));
    const { page, backend, errors } = await openGame(library, 2);
    const button = mainButton(page);
    const cog = page.getByRole('button', { name: 'Settings' });
    await expect.poll(() => button.innerText()).toBe('Play');

    await cog.click();
    await page.getByRole('menuitem', { name: 'Reset Settings' }).click();
    const reset = page.getByRole('dialog', { name: 'Reset settings?' });
    await reset.getByRole('button', { name: 'Reset Settings' }).click();
    await expect.poll(() => backend.callsOf('uninstall_game')).toEqual([{ gameId: 2, removeFiles: false }]);
    await expect.poll(() => toastTexts(page)).toEqual(['Settings reset.']);
    await expect.poll(() => button.innerText()).toBe('Install');

    await page.getByRole('button', { name: 'Battle for Azeroth' }).click();
    await expect.poll(() => button.innerText()).toBe('Play');
    backend.handle('uninstall_game', () => { throw appError('internal', 'remove /home/player/Games/BfA: the game is running: Device or resource busy (os error 16)'); });
    await cog.click();
    await page.getByRole('menuitem', { name: 'Uninstall' }).click();
    const uninstall = page.getByRole('dialog', { name: 'Uninstall game?' });
    await uninstall.getByText('Also delete game files from disk').click();
    await page.screenshot({ path: `${shots}uninstall-dialog-en.png` });
    await uninstall.getByRole('button', { name: 'Uninstall' }).click();
    await expect.poll(() => toastTexts(page)).toContain('The game is currently running. Close it and try again.');
    expect(await button.innerText()).toBe('Play');

    backend.handle('uninstall_game', (args) => {
      library.records.delete(args.gameId as number);
      return null;
    });
    await cog.click();
    await page.getByRole('menuitem', { name: 'Uninstall' }).click();
    // The box starts clear: tick it again.
    expect(await uninstall.getByRole('checkbox').isChecked()).toBe(false);
    await uninstall.getByText('Also delete game files from disk').click();
    await uninstall.getByRole('button', { name: 'Uninstall' }).click();
    await expect.poll(() => button.innerText()).toBe('Install');
    expect(backend.callsOf('uninstall_game').at(-1)).toEqual({ gameId: 6, removeFiles: true });
    expect(await page.getByRole('button', { name: 'Settings' }).count()).toBe(0); // no record, no cog
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('data update', () => {
  const updateHandlers = (library: Library, extra: Handlers = {}): Handlers => ({
    start_install: () => null,
    set_game_data_version: (args) => {
      library.records.set(9, { ...library.records.get(9)!, data_version: args.value as number });
      return null;
    },
    ...extra,
  });

  it('runs the patch chain, records the version, and words refusals and failures like an install', async () => {
    const library = new Library(new Map([[9, warWithin(1)]]));
    const { page, backend, errors, consoleLines } = await openGame(library, 9, updateHandlers(library));
    const button = mainButton(page);
    await expect.poll(() => button.innerText()).toBe('Update');
    const progressListeners = () => backend.listenersOf('download:progress').length;
    expect(progressListeners()).toBe(1); // the downloads store's

    // Refused start (another game downloads): the one-download text, and the waiter is gone.
    backend.handle('start_install', () => { throw appError('invalid_input', 'download refused: another:3'); });
    await button.click();
    await expect.poll(() => toastTexts(page)).toEqual(['Only one download at a time. Pause or cancel "#3" first.']);
    expect(progressListeners()).toBe(1);
    expect(await button.innerText()).toBe('Update');

    // A failed patch download: the card's translated text, not the raw key.
    backend.handle('start_install', () => null);
    await button.click();
    await expect.poll(() => backend.callsOf('start_install')).toHaveLength(2);
    const request = backend.callsOf('start_install')[1];
    expect({ ...request, manifest: (request.manifest as unknown[]).length }).toEqual({
      gameId: 9,
      installPath: '/home/player/Games/TWW',
      language: 'frFR',
      executable: 'WoW 11.1.5 - Velkarune.exe',
      manifest: 1,
      baseUrls: expect.arrayContaining([expect.stringMatching(/\/Updates\/v1-to-v2$/)]),
      variant: 'live',
    });
    expect(progressListeners()).toBe(2);
    await backend.emit('download:progress', progress(9, 'failed', 0, 100, { error: 'download.error.disk_full' }));
    await expect.poll(() => toastTexts(page)).toContain('Not enough disk space. Free up some space and click Retry.');
    expect(consoleLines.some((line) => line.startsWith('[GameManage] update chain failed'))).toBe(true);
    await backend.emit('download:progress', progress(9, 'failed', 0, 100, { error: 'cancelled' }));

    // Cancelled: nothing shown, still "Update".
    const toastsBefore = (await toastTexts(page)).length;
    await button.click();
    await expect.poll(() => progressListeners()).toBe(2);
    await backend.emit('download:progress', progress(9, 'failed', 0, 100, { error: 'cancelled' }));
    await expect.poll(() => progressListeners()).toBe(1);
    await expect.poll(() => button.innerText()).toBe('Update');
    expect((await toastTexts(page)).length).toBeLessThanOrEqual(toastsBefore);

    // The whole step: download, completion, then the version is recorded and the label follows.
    await button.click();
    await expect.poll(() => progressListeners()).toBe(2);
    await backend.emit('download:progress', progress(9, 'downloading', 50, 100));
    await expect.poll(() => button.innerText()).toBe('Downloading 50%');
    await backend.emit('download:progress', progress(9, 'completed', 100, 100));
    await expect.poll(() => backend.callsOf('set_game_data_version')).toEqual([{ gameId: 9, value: 2 }]);
    await backend.emit('installs:changed');
    await expect.poll(() => toastTexts(page)).toContain('Update applied.');
    await expect.poll(() => button.innerText()).toBe('Play');
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('public test realm', () => {
  const ptrPage = '/tests/e2e/pages/ptr/ptr.html';
  const ptrRecord = { executable: 'WoW 11.2.5 PTR - Velkarune.exe', subfolder: '_ptr_', version: '11.2.5.63704' };

  it('offers the PTR, installs it into its subfolder, and warns once before its first launch', async () => {
    const library = new Library(new Map([[9, warWithin(2)]]));
    let dismissed = false;
    const { page, backend, errors, violations } = await openGame(library, 9, {
      start_install: () => null,
      get_dismissed_ptr_warning: () => dismissed,
      set_dismissed_ptr_warning: (args) => {
        dismissed = args.value as boolean;
        return null;
      },
      show_in_explorer: () => null,
    }, 'en', ptrPage);
    const button = mainButton(page);
    await expect.poll(() => button.innerText()).toBe('Play');
    const trigger = page.locator('.picker .trigger');
    expect(await trigger.innerText()).toBe('The War Within');
    await trigger.click();
    await page.getByRole('listbox', { name: 'Game version' }).waitFor();
    await page.getByRole('option', { name: 'PTR 11.2.5 (The War Within)' }).click();
    await expect.poll(() => button.innerText()).toBe('Install PTR');
    expect(await page.locator('.version-line').innerText()).toBe('Version: 11.2.5.63704');
    expect(await page.getByRole('button', { name: 'Settings' }).count()).toBe(0); // no PTR yet: no cog

    await button.click();
    await expect.poll(() => backend.callsOf('start_install')).toHaveLength(1);
    const request = backend.callsOf('start_install')[0];
    expect({ ...request, manifest: (request.manifest as unknown[]).length > 0, baseUrls: (request.baseUrls as string[]).every((u) => u.endsWith('/Updates/ptr')) }).toEqual({
      gameId: 9, installPath: '/home/player/Games/TWW/_ptr_', language: 'frFR', executable: 'WoW 11.2.5 PTR - Velkarune.exe',
      manifest: true, baseUrls: true, variant: 'ptr', ptrSubfolder: '_ptr_', ptrVersion: '11.2.5.63704',
    });
    // A refused PTR start names the other game by number.
    backend.handle('start_install', () => { throw 'download refused: another:4'; });
    await button.click();
    await expect.poll(() => toastTexts(page)).toEqual(['Only one download at a time. Pause or cancel "#4" first.']);

    // Installed: Play, the warning once, then straight to the launch.
    library.records.set(9, warWithin(2, ptrRecord));
    await backend.emit('installs:changed');
    await expect.poll(() => button.innerText()).toBe('Play');
    await button.click();
    const warning = page.getByRole('dialog', { name: 'Heading into the test realm' });
    await warning.waitFor();
    await page.screenshot({ path: `${shots}ptr-warning-en.png` });
    await page.keyboard.press('Escape');
    await warning.waitFor({ state: 'detached' });
    expect(backend.callsOf('launch_game')).toEqual([]);
    await button.click();
    await warning.getByRole('button', { name: 'Got it, launch PTR' }).click();
    await expect.poll(() => backend.callsOf('launch_game')).toEqual([{ gameId: 9, variant: 'ptr', supportsAutologin: true }]);
    expect(backend.callsOf('set_dismissed_ptr_warning')).toEqual([{ value: true }]);
    await button.click();
    await expect.poll(() => backend.callsOf('launch_game')).toHaveLength(2);
    expect(await warning.count()).toBe(0);
    // The flag cannot be read: the launch goes on without the dialog.
    backend.handle('get_dismissed_ptr_warning', () => { throw appError('storage', 'settings unreadable'); });
    await button.click();
    await expect.poll(() => backend.callsOf('launch_game')).toHaveLength(3);
    expect(await warning.count()).toBe(0);

    // The menu acts on the PTR's folder; another game brings the picker back to live.
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('menuitem', { name: 'Open in file manager' }).click();
    await expect.poll(() => backend.callsOf('show_in_explorer')).toEqual([{ path: '/home/player/Games/TWW/_ptr_' }]);
    expect(errors).toEqual([]);
    await closeChecked({ page, errors, violations });
  });

  it('falls back to the live edition when the live record goes while the PTR is shown', async () => {
    const library = new Library(new Map([[9, warWithin(2, ptrRecord)]]));
    const opened = await openGame(library, 9, { open_install_window_cmd: () => null }, 'en', ptrPage);
    const { page, backend } = opened;
    const button = mainButton(page);
    await page.locator('.picker .trigger').click();
    await page.getByRole('option', { name: 'PTR 11.2.5 (The War Within)' }).click();
    await expect.poll(() => page.locator('.picker .trigger').innerText()).toBe('PTR 11.2.5 (The War Within)');

    // Uninstalled elsewhere (the settings window): no record, so no PTR to offer.
    library.records.delete(9);
    await backend.emit('installs:changed');
    await expect.poll(() => button.innerText()).toBe('Install');
    expect(await page.locator('.picker').count()).toBe(0);
    expect(await page.locator('.version-line').count()).toBe(0);
    await button.click();
    await expect.poll(() => backend.callsOf('open_install_window_cmd')).toEqual([{ gameId: 9 }]);

    // Installed again: the page starts from the live edition.
    library.records.set(9, warWithin(2));
    await backend.emit('installs:changed');
    await expect.poll(() => button.innerText()).toBe('Play');
    expect(await page.locator('.picker .trigger').innerText()).toBe('The War Within');
    await closeChecked(opened);
  });
});

// The real back end's refusals: start_install goes to a harness whose download agent cannot start.
// Not skipped without the harness: startHarness fails with what is missing.
describe('refused agent start on the real back end', () => {
  it('the update and the PTR install show the translated download error of the refusal', async () => {
    const held = await heldAgentPort();
    const missing = await startHarness(await missingAgent());
    const taken = await startHarness(held.env);
    try {
      const texts = tables.es.downloader.error;
      let startsOn = missing;
      const library = new Library(new Map([[9, warWithin(1)]]));
      const { page, errors, violations } = await openGame(library, 9, {
        start_install: (args) => startsOn.call('start_install', args),
        get_dismissed_ptr_warning: () => false,
      }, 'es', '/tests/e2e/pages/ptr/ptr.html');
      const button = mainButton(page);
      await expect.poll(() => button.innerText()).toBe(tables.es.game.update);
      await button.click();
      await expect.poll(() => toastTexts(page), { timeout: 20_000 }).toContain(texts.sidecar_missing);

      startsOn = taken;
      await page.locator('.picker .trigger').click();
      await page.locator('.picker .option').first().click();
      await expect.poll(() => button.innerText()).toBe(tables.es.game.install_ptr);
      await button.click();
      await expect.poll(() => toastTexts(page), { timeout: 20_000 })
        .toContain(texts.port_in_use.replace('{port}', String(held.port)));
      expect((await toastTexts(page)).filter((text) => text.includes('download.error'))).toEqual([]);
      expect(errors).toEqual([]);
      await closeChecked({ page, errors, violations });
    } finally {
      await Promise.all([missing.stop(), taken.stop()]);
      await held.release();
    }
  }, 120_000);
});

describe('pictures', () => {
  it.each(['en', 'fr', 'es', 'ru', 'pt'])('takes the game page, its menu and dialogs, and the panel in %s', async (locale) => {
    const ptrRecord = { executable: 'WoW 11.2.5 PTR - Velkarune.exe', subfolder: '_ptr_', version: '11.2.5.63704' };
    const library = new Library(new Map([[9, warWithin(2, ptrRecord)], [2, cataclysm]]));
    const { page, backend, errors } = await openGame(library, 9, { get_dismissed_ptr_warning: () => false }, locale, '/tests/e2e/pages/ptr/ptr.html');
    const shot = (name: string) => page.screenshot({ path: `${shots}${name}-${locale}.png` });
    const button = mainButton(page);
    await expect.poll(() => button.isDisabled()).toBe(false);
    await page.locator('.realm').first().waitFor();
    await shot('game-installed');
    await backend.emit('game:running_changed', { game_id: 9, running: true });
    await expect.poll(() => button.isDisabled()).toBe(true);
    await shot('game-launching');
    await backend.emit('game:running_changed', { game_id: 9, running: false });
    await expect.poll(() => button.isDisabled()).toBe(false);

    await page.locator('.play-button .cog').click();
    await page.locator('.cog-menu').waitFor();
    await shot('cog-menu');
    await page.locator('.cog-menu .danger').click();
    await page.locator('.confirm-layer').waitFor();
    await page.locator('.confirm-layer input[type="checkbox"]').check({ force: true });
    await shot('uninstall-dialog');
    await page.locator('.confirm-layer .confirm-cancel').click();

    await page.locator('.picker .trigger').click();
    await page.locator('.picker .option').first().click();
    await button.click();
    await page.locator('.ptr-dialog').waitFor();
    await shot('ptr-warning');
    await page.keyboard.press('Escape');
    await page.locator('.picker .trigger').click();
    await page.locator('.picker .option').last().click();

    await backend.emit('download:progress', progress(2, 'downloading', 734003200, 2147483648, { downloadSpeed: 12582912 }));
    const card = page.locator('.downloads-panel .card');
    await card.waitFor();
    await shot('panel-downloading');
    await card.locator('.action.cancel').click();
    await page.locator('.confirm-layer').waitFor();
    await shot('cancel-dialog');
    await page.locator('.confirm-layer .confirm-cancel').click();
    await backend.emit('download:progress', progress(2, 'failed', 734003200, 2147483648, { error: portInUse }));
    await card.locator('.raw').waitFor();
    await shot('panel-failed');
    expect(errors).toEqual([]);
    await page.close();

    const fresh = await openGame(new Library(), 5, {}, locale);
    await expect.poll(() => mainButton(fresh.page).isDisabled()).toBe(false);
    await fresh.page.locator('.locate-line').waitFor();
    await fresh.page.screenshot({ path: `${shots}game-not-installed-${locale}.png` });
    await fresh.page.close();
  });
});

