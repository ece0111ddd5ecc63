import { mkdir } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { appError, settingsAnswers } from './support/backend';
import { artifacts as allArtifacts, closeChecked as finish, openPage, sharedBrowser } from './support/pages';

const artifacts = `${allArtifacts}locate/`;

const browser = sharedBrowser();
beforeAll(() => mkdir(artifacts, { recursive: true }));

type Handler = (args: Record<string, unknown>) => unknown;
const found = (language: string | null, version = '3.3.5.12340', matches = true) =>
  ({ executable: 'Wow.exe', executable_version: version, version_matches: matches, language });
const noExecutable = { executable: null, executable_version: null, version_matches: false, language: null };

// The dialog answers the folders in turn; probe_install answers per folder.
async function openLocate(options: { locale?: string; gameId?: unknown; folders?: string[]; probes?: Record<string, Handler>; handlers?: Record<string, Handler> } = {}) {
  const folders = [...(options.folders ?? [])];
  const opened = await openPage(browser(), 'locate', {
    ...settingsAnswers(options.locale ?? 'en'),
    consume_pending_locate_game_id: () => (options.gameId === undefined ? 1 : options.gameId),
    'plugin:dialog|open': () => folders.shift() ?? null,
    probe_install: (args) => {
      const answer = options.probes?.[args.installPath as string];
      if (!answer) throw new Error(`no probe for ${args.installPath}`);
      return answer(args);
    },
    save_install: () => ({}),
    'plugin:window|close': () => null,
    ...options.handlers,
  }, { width: 840, height: 600 });
  return opened;
}

const status = (page: Page) => page.locator('.card').getAttribute('data-status');
const addButton = (page: Page) => page.getByRole('button', { name: 'Add game' });

describe('locate page', () => {
  it.each([
    [null, 'No pending game id — the Locate window was opened without context.'],
    [77, 'Unknown game id 77'],
  ])('without a usable game id (%j) shows only its message', async (gameId, text) => {
    const opened = await openLocate({ gameId });
    await opened.page.locator('.message', { hasText: text }).waitFor();
    expect(await opened.page.locator('h1').count()).toBe(0);
    await finish(opened);
  });

  it('a folder of the catalogue version with a configured language is validated and added', async () => {
    const opened = await openLocate({ folders: ['/games/wrath'], probes: { '/games/wrath': () => found('frFR') } });
    const { page, backend } = opened;
    await page.locator('.warning').waitFor();
    expect(await addButton(page).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => status(page)).toBe('success');
    // Nothing chosen yet: no proposed folder, so the launcher opens the chooser in the home folder.
    expect(backend.callsOf('plugin:dialog|open')).toEqual([{ options: { directory: true, multiple: false, title: 'Choose the game folder' } }]);
    expect(backend.callsOf('probe_install')).toEqual([
      { installPath: '/games/wrath', supportedLanguages: ['enUS', 'frFR', 'esES', 'ruRU'], expectedVersion: '3.3.5.12340' },
    ]);
    expect(await page.locator('.card-title').innerText()).toBe('World of Warcraft executable found Wow.exe');
    expect(await page.locator('#locate-path').inputValue()).toBe('/games/wrath');
    expect(await page.locator('#locate-language').inputValue()).toBe('frFR');
    await addButton(page).click();
    await expect.poll(() => backend.callsOf('plugin:window|close')).toEqual([{ label: 'locate' }]);
    expect(backend.callsOf('save_install')).toEqual([{ gameId: 1, installPath: '/games/wrath', executable: 'Wow.exe', language: 'frFR' }]);
    await finish(opened);
  });

  it('without a configured language Add waits for a choice; a second folder without one keeps it', async () => {
    const opened = await openLocate({
      folders: ['/games/a', '/games/b'],
      probes: { '/games/a': () => found(null), '/games/b': () => found(null, '3.3.5.99999') },
    });
    const { page, backend } = opened;
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => status(page)).toBe('success');
    expect(await page.locator('#locate-language').inputValue()).toBe('');
    expect(await addButton(page).isDisabled()).toBe(true);
    await page.locator('#locate-language').selectOption('esES');
    expect(await addButton(page).isDisabled()).toBe(false);
    // Another build of the same first three numbers counts as matching (the back end says so).
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => backend.callsOf('probe_install').length).toBe(2);
    await expect.poll(() => status(page)).toBe('success');
    expect(await page.locator('#locate-language').inputValue()).toBe('esES');
    await finish(opened);
  });

  it('an older version shows both builds; an empty folder "executable not found"; a refused probe its message', async () => {
    const opened = await openLocate({
      folders: ['/games/old', '/games/empty', '/games/denied'],
      probes: {
        '/games/old': () => found('enUS', '3.3.0.11159', false),
        '/games/empty': () => noExecutable,
        '/games/denied': () => { throw appError('invalid_input', 'permission denied (os error 13)'); },
      },
    });
    const { page } = opened;
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => status(page)).toBe('error_wrong_version');
    expect(await page.locator('.card-title').innerText()).toBe('World of Warcraft executable found but incorrect version');
    expect(await page.locator('[data-line="expected"]').innerText()).toBe('Expected build: 3.3.5.12340');
    expect(await page.locator('[data-line="detected"]').innerText()).toBe('Detected build: 3.3.0.11159');
    expect(await page.locator('#locate-language').isDisabled()).toBe(true);
    expect(await addButton(page).isDisabled()).toBe(true);

    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => status(page)).toBe('error_no_exe');
    expect(await page.locator('.card').innerText()).toBe('World of Warcraft executable not found\nPlease choose a folder containing World of Warcraft');

    await page.getByRole('button', { name: 'Browse' }).click();
    await page.locator('.message', { hasText: 'permission denied (os error 13)' }).waitFor();
    expect(await status(page)).toBe('error_no_exe');
    await finish(opened);
  });

  it('overlapping probes: the latest folder\'s answer counts, whichever arrives last', async () => {
    const answers: Record<string, (value: unknown) => void> = {};
    const held = (path: string) => () => new Promise((resolve) => (answers[path] = resolve));
    const opened = await openLocate({ folders: ['/games/slow', '/games/fast'], probes: { '/games/slow': held('/games/slow'), '/games/fast': held('/games/fast') } });
    const { page } = opened;
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => answers['/games/slow']).toBeDefined();
    expect(await status(page)).toBe('loading');
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => answers['/games/fast']).toBeDefined();
    answers['/games/fast'](found('ruRU'));
    await expect.poll(() => status(page)).toBe('success');
    answers['/games/slow'](noExecutable);
    // The slow answer of the first folder changes nothing: once Node has sent it, a later
    // evaluation runs after the page has taken it (the messages keep their order).
    await new Promise((resolve) => setImmediate(resolve));
    await page.evaluate(() => null);
    expect(await status(page)).toBe('success');
    expect(await page.locator('#locate-path').inputValue()).toBe('/games/fast');
    expect(await page.locator('#locate-language').inputValue()).toBe('ruRU');
    await finish(opened);
  });

  it('a refused save shows its message and enables Add again', async () => {
    const opened = await openLocate({
      folders: ['/games/wrath'],
      probes: { '/games/wrath': () => found('enUS') },
      handlers: { save_install: () => { throw appError('storage', 'installs.json: read-only file system (os error 30)'); } },
    });
    const { page, backend } = opened;
    await page.getByRole('button', { name: 'Browse' }).click();
    await expect.poll(() => status(page)).toBe('success');
    await addButton(page).click();
    await page.locator('.message', { hasText: 'read-only file system' }).waitFor();
    expect(await addButton(page).isDisabled()).toBe(false);
    expect(backend.callsOf('plugin:window|close')).toEqual([]);
    await finish(opened);
  });

  it.each(['en', 'fr', 'es', 'ru', 'pt'])('screenshots of the warning, success and wrong-version states in %s', async (locale) => {
    const opened = await openLocate({
      locale,
      folders: ['/home/player/Games/Wrath', '/home/player/Games/Wrath-old'],
      probes: { '/home/player/Games/Wrath': () => found('frFR'), '/home/player/Games/Wrath-old': () => found('enUS', '3.3.0.11159', false) },
    });
    const { page } = opened;
    await page.locator('.warning').waitFor();
    await page.locator('.art img').evaluate((img: HTMLImageElement) => img.decode());
    await page.screenshot({ path: `${artifacts}locate-warning-${locale}.png` });
    await page.locator('.browse').click();
    await expect.poll(() => status(page)).toBe('success');
    await page.screenshot({ path: `${artifacts}locate-success-${locale}.png` });
    await page.locator('.browse').click();
    await expect.poll(() => status(page)).toBe('error_wrong_version');
    await page.screenshot({ path: `${artifacts}locate-wrong-version-${locale}.png` });
    await finish(opened);
  });
});
