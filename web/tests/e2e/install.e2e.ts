import type { Page } from 'playwright-core';
import { mkdir } from 'node:fs/promises';
import { beforeAll, describe, expect, it } from 'vitest';
import { en } from '../../src/lib/i18n/en';
import { appError, settingsAnswers } from './support/backend';
import { artifacts as allArtifacts, closeChecked as finish, openPage, sharedBrowser } from './support/pages';

const artifacts = `${allArtifacts}install/`;
const browser = sharedBrowser();
beforeAll(() => mkdir(artifacts, { recursive: true }));

type Handler = (args: Record<string, unknown>) => unknown;
const GB = 1024 ** 3;
const home = '/home/player';
const disk = (fields: Record<string, unknown> = {}) => ({
  mount_point: '/', available: 200 * GB, total: 500 * GB, writable: true, volume_label: '', filesystem_name: 'ext4', ...fields,
});
// The platform's path rules, as far as the page uses them.
const joinPaths = (args: Record<string, unknown>) => (args.paths as string[]).join('/').replace(/\/+/g, '/');
const baseName = (args: Record<string, unknown>) => (args.path as string).replace(/\/+$/, '').split('/').pop();

// Game 5 ("Legion") unless told otherwise; the dialog answers the folders in turn; get_disk_info
// answers per path (a default answer for any other).
async function openInstall(options: {
  locale?: string; gameId?: unknown; folders?: string[]; disks?: Record<string, Handler>; handlers?: Record<string, Handler>;
} = {}) {
  const folders = [...(options.folders ?? [])];
  return openPage(browser(), 'install', {
    ...settingsAnswers(options.locale ?? 'en'),
    consume_pending_install_game_id: () => (options.gameId === undefined ? 5 : options.gameId),
    'plugin:path|resolve_directory': (args) => {
      if (args.directory !== 21) throw new Error(`unexpected base folder ${String(args.directory)}`);
      return home;
    },
    'plugin:path|join': joinPaths,
    'plugin:path|basename': baseName,
    'plugin:dialog|open': () => folders.shift() ?? null,
    get_disk_info: (args) => (options.disks?.[args.path as string] ?? (() => disk()))(args),
    scan_install_path: () => 0,
    start_install: () => null,
    'plugin:window|close': () => null,
    ...options.handlers,
  }, { width: 840, height: 600 });
}

const pathField = (page: Page) => page.locator('#install-path').inputValue();
const startButton = (page: Page) => page.getByRole('button', { name: 'Start installation' });
const fact = (page: Page, name: string) => page.locator(`[data-fact="${name}"] dd`).innerText();
const defaultFolder = `${home}/Games/Velkarune/Legion`;

describe('install page', () => {
  it.each([
    [null, 'No pending game id — the Install window was opened without context.'],
    [77, 'Unknown game id 77'],
  ])('without a usable game id (%j) shows only its message', async (gameId, text) => {
    const opened = await openInstall({ gameId });
    await opened.page.locator('.message', { hasText: text }).waitFor();
    expect(await opened.page.locator('h1').count()).toBe(0);
    expect(opened.backend.callsOf('get_disk_info')).toEqual([]);
    await finish(opened);
  });

  it('proposes the game folder under ~/Games/Velkarune, shows the sizes and starts the live install', async () => {
    const opened = await openInstall();
    const { page, backend } = opened;
    await expect.poll(() => pathField(page)).toBe(defaultFolder);
    expect(await page.locator('h1').innerText()).toBe('Installation of Legion');
    expect(await page.locator('#install-language').inputValue()).toBe('enUS');
    await expect.poll(() => fact(page, 'available')).toBe('200.0 GB');
    await expect.poll(() => fact(page, 'size')).toMatch(/^\d+\.\d KB$/);
    expect(await page.locator('[data-fact="remaining"]').count()).toBe(0);
    expect(await page.locator('.alert').count()).toBe(0);
    expect(backend.callsOf('get_disk_info')).toEqual([{ path: defaultFolder }]);
    const [scan] = backend.callsOf('scan_install_path');
    expect(scan.installPath).toBe(defaultFolder);

    await page.locator('#install-language').selectOption('frFR');
    await startButton(page).click();
    await expect.poll(() => backend.callsOf('plugin:window|close')).toEqual([{ label: 'install' }]);
    const [request] = backend.callsOf('start_install');
    expect(Object.keys(request)).toEqual(['gameId', 'installPath', 'language', 'executable', 'manifest', 'baseUrls']);
    expect(request).toMatchObject({
      gameId: 5, installPath: defaultFolder, language: 'frFR', executable: 'Wow-64.exe',
      baseUrls: ['http://legion.cdn.velkarune.example', 'http://legion.cdn-proxy.velkarune.example'],
    });
    expect(request.manifest).toEqual(scan.manifest);
    expect((request.manifest as { path: string }[]).map((entry) => entry.path)).toContain('Wow-64.exe');
    await finish(opened);
  });

  it('a stored default folder is the root; a home folder that cannot be resolved proposes nothing', async () => {
    const stored = await openInstall({ handlers: { get_default_install_dir: () => '/mnt/games' } });
    await expect.poll(() => pathField(stored.page)).toBe('/mnt/games/Legion');
    await finish(stored);

    const unresolved = await openInstall({ handlers: { 'plugin:path|resolve_directory': () => { throw new Error('no home'); } } });
    const { page, backend } = unresolved;
    await page.locator('h1').waitFor();
    expect(await pathField(page)).toBe('');
    expect(await startButton(page).isDisabled()).toBe(true);
    expect(await page.locator('#install-language').isDisabled()).toBe(true);
    expect(backend.callsOf('get_disk_info')).toEqual([]);
    await finish(unresolved);
  });

  it('a chosen folder named like the game is kept (any case); another gets the game folder inside', async () => {
    const opened = await openInstall({ folders: ['/data/LEGION', '/data/games'] });
    const { page, backend } = opened;
    await expect.poll(() => pathField(page)).toBe(defaultFolder);
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => pathField(page)).toBe('/data/LEGION');
    // The chooser opens in the proposed folder (the launcher opens its nearest existing parent).
    expect(backend.callsOf('plugin:dialog|open')[0]).toEqual({ options: { directory: true, multiple: false, title: 'Choose the installation folder', defaultPath: defaultFolder } });
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => pathField(page)).toBe('/data/games/Legion');
    expect(backend.callsOf('plugin:dialog|open')[1]).toMatchObject({ options: { defaultPath: '/data/LEGION' } });
    await expect.poll(() => backend.callsOf('get_disk_info').map((call) => call.path)).toEqual([defaultFolder, '/data/LEGION', '/data/games/Legion']);
    await finish(opened);
  });

  it('a cloud-synced folder warns and "Use ~/Games/Velkarune" goes back to the default root', async () => {
    const opened = await openInstall({ folders: [`${home}/Dropbox`], handlers: { get_default_install_dir: () => `${home}/Dropbox` } });
    const { page, backend } = opened;
    const warning = page.locator('[data-alert="cloud"]');
    await expect.poll(() => pathField(page)).toBe(`${home}/Dropbox/Legion`);
    await warning.waitFor();
    expect((await warning.locator('p').innerText()).trim()).toBe('This folder is inside Dropbox. Cloud sync can corrupt game files and slow downloads.');
    // A warning only: the install may still start.
    await expect.poll(() => startButton(page).isDisabled()).toBe(false);
    await warning.getByRole('button', { name: 'Use ~/Games/Velkarune' }).click();
    await expect.poll(() => pathField(page)).toBe(defaultFolder);
    await warning.waitFor({ state: 'detached' });
    expect(backend.callsOf('get_disk_info').map((call) => call.path)).toEqual([`${home}/Dropbox/Legion`, defaultFolder]);
    await finish(opened);
  });

  it('a drive with too little room for the whole game disables start; a full scan hides the remaining row', async () => {
    const opened = await openInstall({
      disks: { [defaultFolder]: () => disk({ available: 1000 }) },
      handlers: { scan_install_path: (args) => Math.floor((args.manifest as { size: number }[]).reduce((s, e) => s + e.size, 0) / 2) },
    });
    const { page } = opened;
    await page.locator('[data-alert="space"]', { hasText: 'Insufficient disk space for installation' }).waitFor();
    await expect.poll(() => fact(page, 'remaining')).toMatch(/KB$/);
    expect(await fact(page, 'available')).toBe('1000 B');
    expect(await startButton(page).isDisabled()).toBe(true);
    await finish(opened);
  });

  it('a read-only target shows the administrator alert; its button only says it cannot restart', async () => {
    const opened = await openInstall({ disks: { [defaultFolder]: () => disk({ writable: false }) } });
    const { page, backend } = opened;
    await page.locator('[data-alert="read-only"]', { hasText: 'Administrator rights required for this location' }).waitFor();
    expect(await startButton(page).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Restart as administrator' }).click();
    await page.locator('.message', { hasText: 'Failed to restart as administrator' }).waitFor();
    expect(backend.calls.map((call) => call.cmd)).not.toContain('plugin:process|restart');
    await finish(opened);
  });

  it('overlapping disk queries: the answer for the folder now shown counts, whichever comes last', async () => {
    let answerFirst!: (value: unknown) => void;
    const opened = await openInstall({
      folders: ['/data/games'],
      disks: {
        [defaultFolder]: () => new Promise((resolve) => (answerFirst = resolve)),
        '/data/games/Legion': () => disk({ available: 300 * GB }),
      },
    });
    const { page } = opened;
    await expect.poll(() => answerFirst).toBeDefined();
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => fact(page, 'available')).toBe('300.0 GB');
    answerFirst(disk({ available: 10, writable: false }));
    // Once Node has sent the old answer, a later evaluation runs after the page has taken it.
    await new Promise((resolve) => setImmediate(resolve));
    await page.evaluate(() => null);
    expect(await fact(page, 'available')).toBe('300.0 GB');
    expect(await page.locator('.alert').count()).toBe(0);
    expect(await startButton(page).isDisabled()).toBe(false);
    await finish(opened);
  });

  it.each([
    ['another game downloading', () => { throw appError('invalid_input', 'invalid input: another:3'); }, 'Only one download at a time. Pause or cancel "#3" first.'],
    ['a refusal of the back end', () => { throw appError('invalid_input', 'invalid input: game 5 already has a download in progress'); }, 'invalid input: game 5 already has a download in progress'],
    ['a plain-text refusal', () => { throw 'start_install refused'; }, 'start_install refused'],
    ['a refusal without text', () => { throw appError('internal', ''); }, 'Failed to start install'],
    // The back end's texts when the download agent cannot start.
    ['the agent missing', () => { throw appError('internal', 'internal: download.error.sidecar_missing'); },
      en.downloader.error.sidecar_missing],
    ['the agent port taken', () => { throw appError('internal', 'internal: download.error.port_in_use|port=16800'); },
      en.downloader.error.port_in_use.replace('{port}', '16800')],
  ])('%s: the message, start enabled again, the window stays', async (_, refuse, text) => {
    const opened = await openInstall({ handlers: { start_install: refuse } });
    const { page, backend } = opened;
    await expect.poll(() => startButton(page).isDisabled()).toBe(false);
    await expect.poll(() => fact(page, 'size')).toMatch(/KB$/);
    await startButton(page).click();
    await page.locator('.message', { hasText: text }).waitFor();
    expect(await startButton(page).isDisabled()).toBe(false);
    expect(backend.callsOf('plugin:window|close')).toEqual([]);
    await finish(opened);
  });

  it('a refused disk query shows its message and keeps start disabled', async () => {
    const opened = await openInstall({
      disks: { [defaultFolder]: () => { throw appError('internal', `internal: no disk found that hosts ${home}`); } },
    });
    const { page } = opened;
    await page.locator('.message', { hasText: `no disk found that hosts ${home}` }).waitFor();
    expect(await fact(page, 'available')).toBe('Calculating...');
    expect(await startButton(page).isDisabled()).toBe(true);
    await finish(opened);
  });

  it.each(['en', 'fr', 'es', 'ru', 'pt'])('screenshots: normal, cloud warning and low space in %s', async (locale) => {
    const opened = await openInstall({
      locale,
      folders: [`${home}/OneDrive - Personal/Games`, '/mnt/small'],
      disks: { '/mnt/small/Legion': () => disk({ available: 1000, mount_point: '/mnt/small' }) },
    });
    const { page } = opened;
    // The unit words of the language.
    const units = { en: ['GB', /[KM]B$/], es: ['GB', /[KM]B$/], pt: ['GB', /[KM]B$/], fr: ['Go', /[km]o$/], ru: ['ГБ', /[КМ]Б$/] } as const;
    const [gigabytes, smaller] = units[locale as keyof typeof units];
    await expect.poll(() => fact(page, 'available')).toBe(`200.0 ${gigabytes}`);
    await expect.poll(() => page.locator('[data-fact="size"] dd').innerText()).toMatch(smaller);
    await page.locator('.art img').evaluate((img: HTMLImageElement) => img.decode());
    await page.screenshot({ path: `${artifacts}install-normal-${locale}.png` });
    await page.locator('.browse').click();
    await page.locator('[data-alert="cloud"]').waitFor();
    await expect.poll(() => fact(page, 'available')).toBe(`200.0 ${gigabytes}`);
    await page.screenshot({ path: `${artifacts}install-cloud-${locale}.png` });
    await page.locator('.browse').click();
    await page.locator('[data-alert="space"]').waitFor();
    await page.screenshot({ path: `${artifacts}install-low-space-${locale}.png` });
    await finish(opened);
  });
});
