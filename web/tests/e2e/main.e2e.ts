import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { tables } from '../../src/lib/i18n';
import { settingsAnswers } from './support/backend';
import { artifacts, openPage, sharedBrowser } from './support/pages';

const locales = ['en', 'fr', 'es', 'ru', 'pt'] as const;

const browserOf = sharedBrowser();

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

const news = () => [
  {
    id: 41,
    title: 'Season 2 &amp; the new raid',
    description: 'Everything that changes with the season&#39;s start.',
    content:
      '<p>The season opens <b>today</b>. Read the <a href="https://www.velkarune.example/en/news/41#notes">patch notes</a>' +
      ' or <a href="javascript:alert(1)">this</a>.</p><form action="/src/windows/login/login.html"><button id="news-form">go</button></form>' +
      '<meta http-equiv="refresh" content="0;url=/src/windows/login/login.html">' +
      '<ul><li>one</li><li>two</li></ul>' + '<p>filler</p>'.repeat(60),
    date: 1765843200,
    image: `${inject('baseUrl')}/missing-thumbnail.avif`,
    hero_image: null,
    url: 'https://www.velkarune.example/en/news/41',
  },
  {
    id: 40,
    title: 'Maintenance on Tuesday',
    description: 'Realms restart at 06:00.',
    content: '<p>Short.</p>',
    date: 1765756800,
    image: null,
    hero_image: null,
    url: 'https://www.velkarune.example/en/news/40',
  },
];

function mainHandlers(overrides: Handlers = {}, locale = 'en'): Handlers {
  return {
    ...settingsAnswers(locale),
    get_session: () => ({ email: 'player@example.com', service_flags: 0 }),
    list_installs: () => [{ game_id: 2, install: { install_path: '/games/cata', executable: 'Wow.exe', language: 'enUS' } }],
    get_latest_news: () => news(),
    get_all_realms: () => [
      { id: 14, players_online: 1234, online: true },
      { id: 3, players_online: 50, online: true },
    ],
    list_active_downloads: () => [],
    list_pending_downloads: () => [],
    get_running_games: () => [],
    legacy_status: () => ({ detected: false }),
    'plugin:updater|check': () => null,
    'plugin:shell|open': () => null,
    'plugin:window|close': () => null,
    set_locale: () => null,
    set_last_selected_game: () => null,
    set_close_behavior: () => null,
    set_dismissed_close_dialog: () => null,
    open_settings_window_cmd: () => null,
    logout: () => null,
    ...overrides,
  };
}

async function openMain(overrides: Handlers = {}, locale = 'en', before?: (page: Page) => Promise<void>) {
  const opened = await openPage(browserOf(), 'main', mainHandlers(overrides, locale), { width: 1200, height: 800, before });
  // The cover fades at once; it leaves the document at the end of its transition.
  await opened.page.waitForFunction(() => document.getElementById('boot')?.classList.contains('fading') ?? true);
  await expect.poll(() => opened.backend.listenersOf('close-dialog:show').length).toBe(1);
  return opened;
}

// Whether the backdrop shows a picture, and which bands over it are frosted (the build keeps only
// the prefixed filter, which this browser does not draw, so the bands' class tells).
const backdropOf = (page: Page) =>
  page.evaluate(() => ({
    picture: getComputedStyle(document.querySelector('.backdrop .image')!).backgroundImage.startsWith('url('),
    frosted: [...document.querySelectorAll('.top-blur, .quick-navigation')].map((band) => band.classList.contains('frosted')),
  }));

const opens = (backend: { callsOf(cmd: string): Record<string, unknown>[] }) =>
  backend.callsOf('plugin:shell|open').map((c) => c.path);

describe('main window', () => {
  it('drops the boot cover, opens the header and menu links, switches language and signs out', async () => {
    const { page, backend, errors, violations } = await openMain();
    expect(await page.title()).toBe('Velkarune Launcher');
    await page.waitForFunction(() => document.getElementById('boot') === null);
    await page.getByRole('heading', { name: 'The War Within' }).waitFor();

    for (const name of ['Shop', 'Forum', 'Discord']) await page.getByRole('navigation').getByText(name, { exact: true }).click();
    const logo = page.getByRole('button', { name: 'Velkarune' });
    for (const name of ['Account', 'Shop Support', 'Technical Support', 'Report a bug']) {
      await logo.click();
      await page.getByRole('menuitem', { name }).click();
      expect(await page.getByRole('menu').count()).toBe(0);
    }
    await expect.poll(() => opens(backend)).toEqual([
      'https://www.velkarune.example/en/shop',
      'https://forum.velkarune.example/en',
      'https://chat.velkarune.example/invite',
      'https://www.velkarune.example/en/account/index',
      'https://www.velkarune.example/en/support/index',
      'https://forum.velkarune.example/us/index.php?/forum/51-support/',
      'https://www.velkarune.example/en/report/index',
    ]);

    await logo.click();
    await page.getByRole('menuitem', { name: 'Settings' }).click();
    await expect.poll(() => backend.callsOf('open_settings_window_cmd')).toEqual([{ gameId: null }]);

    // A divider click keeps the menu; a click outside closes it.
    await logo.click();
    await page.locator('.logo-menu .divider').first().click();
    expect(await page.getByRole('menu').first().isVisible()).toBe(true);
    expect(await page.getByRole('menuitem', { name: 'Exit', exact: true }).isVisible()).toBe(true);
    await page.screenshot({ path: `${artifacts}main-logo-menu-en.png` });
    await page.mouse.click(600, 700);
    expect(await page.locator('.logo-menu').count()).toBe(0);

    // Every text follows the new language at once, and the choice is stored.
    await logo.click();
    await page.getByRole('menuitem', { name: 'Language' }).hover();
    await page.getByRole('menuitemradio', { name: 'Français' }).click();
    await expect.poll(() => backend.callsOf('set_locale')).toEqual([{ locale: 'fr' }]);
    await page.getByRole('button', { name: 'Jeux' }).waitFor();
    expect(await page.locator('.logo-menu').count()).toBe(0);
    // The current language again: no call.
    await logo.click();
    await page.getByRole('menuitem', { name: 'Langue' }).hover();
    await page.getByRole('menuitemradio', { name: 'Français' }).click();
    expect(backend.callsOf('set_locale')).toHaveLength(1);

    await logo.click();
    await page.locator('.logo-menu .danger').click();
    await expect.poll(() => backend.callsOf('logout')).toEqual([{}]);
    await logo.click();
    await page.getByRole('menuitem', { name: 'Quitter', exact: true }).click(); // Exit, in French now
    await expect.poll(() => backend.callsOf('plugin:window|close')).toEqual([{ label: 'main' }]);
    expect(await violations()).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('tells a player whose session no keyring could keep, in their language, until they close it', async () => {
    for (const locale of locales) {
      const notice = tables[locale].main.session_not_remembered;
      const { page, errors, violations } = await openMain(
        { get_session: () => ({ email: 'player@example.com', service_flags: 0, not_remembered: true }) },
        locale,
      );
      const toast = page.getByRole('status').filter({ hasText: notice });
      await toast.waitFor();
      expect(await page.getByRole('status').count()).toBe(1);
      // It has no time limit (no countdown bar): the player closes it.
      expect(await toast.locator('.progress').count()).toBe(0);
      if (locale === 'en') await page.screenshot({ path: `${artifacts}main-session-not-remembered-en.png` });
      await toast.getByRole('button').click();
      await toast.waitFor({ state: 'detached' });
      expect(await violations()).toEqual([]);
      expect(errors).toEqual([]);
      await page.close();
    }
    // A remembered session (the reply without the field) shows nothing.
    const { page } = await openMain();
    await page.getByRole('heading', { name: 'The War Within' }).waitFor();
    expect(await page.getByRole('status').count()).toBe(0);
    await page.close();
  });

  it('locks while a child window is open, and a refused subscription does not end the start', async () => {
    const { page, backend, consoleLines, errors } = await openMain();
    const overlay = page.getByTestId('locked-overlay');
    await backend.emit('settings:opened');
    await overlay.waitFor();
    await backend.emit('settings:closed');
    await overlay.waitFor({ state: 'detached' });
    await backend.emit('install:opened');
    await overlay.waitFor();
    await backend.emit('settings:closed'); // one flag for all three windows
    await overlay.waitFor({ state: 'detached' });
    await page.close();

    // A start that has one subscription refused still subscribes the close dialog's.
    const refused = await openPage(browserOf(), 'main', mainHandlers(), {
      width: 1200,
      height: 800,
      before: (_page, stub) => void stub.refuseListen('install:opened'),
    });
    await expect.poll(() => refused.backend.listenersOf('close-dialog:show').length).toBeGreaterThan(0);
    await expect.poll(() => refused.consoleLines.some((line) => line.includes('[MainApp] subscribe install:opened failed'))).toBe(true);
    expect(refused.backend.listenersOf('install:closed').length).toBeGreaterThan(0);
    await expect.poll(() => refused.backend.callsOf('plugin:updater|check').length).toBeGreaterThan(0);
    expect(consoleLines.filter((l) => l.includes('failed'))).toEqual([]);
    expect(errors).toEqual([]);
    await refused.page.close();
  });

  it('opens on the last game when asked to, and home otherwise', async () => {
    const lastGame = await openMain({ get_last_selected_game: () => 9 });
    await lastGame.page.locator('.news-card').first().waitFor();
    // The game's picture comes a few frames after the page, and the frosted bands with it.
    await expect.poll(() => backdropOf(lastGame.page)).toEqual({ picture: true, frosted: [true, true] });
    await lastGame.page.close();
    const unknownGame = await openMain({ get_last_selected_game: () => 42 });
    await unknownGame.page.getByRole('heading', { name: 'The War Within' }).waitFor();
    expect(await unknownGame.page.locator('.news-card').count()).toBe(0);
    await unknownGame.page.close();
    const home = await openMain({ get_last_selected_game: () => 9, get_start_page: () => 'home' });
    await home.page.getByRole('heading', { name: 'The War Within' }).waitFor();
    expect(await home.page.locator('.news-card').count()).toBe(0);
    expect(await backdropOf(home.page)).toEqual({ picture: false, frosted: [false, false] });
    await home.page.close();
  });

  it('shows the home view, the news and a news item, whose links leave through the shell', async () => {
    const { page, backend, errors, violations } = await openMain();
    const hero = page.locator('.hero');
    await hero.getByText('1,234').waitFor();
    expect(await hero.locator('.version-line').innerText()).toMatch(/SEASON 2\s*CONTENT 11\.1\.5/);
    expect(await hero.locator('.specs li').allInnerTexts()).toEqual(['Active support & regular updates', 'Recommended for new players', 'Largest active community']);
    await page.getByRole('button', { name: 'Archived expansions' }).click();
    const names = await page.locator('.game-card .name').allInnerTexts();
    expect(names).toEqual(['Cataclysm', 'Dragonflight', 'Shadowlands', 'Battle for Azeroth', 'Legion', 'Warlords of Draenor', 'Mists of Pandaria', 'Wrath of the Lich King']);
    expect(await page.locator('.game-card').first().locator('.state').innerText()).toBe('Installed');
    expect(await page.locator('.game-card').nth(7).locator('.version').innerText()).toBe('Patch: 3.3.5 Build: 12340');
    await page.screenshot({ path: `${artifacts}main-home-archive-en.png` });

    await page.getByRole('button', { name: 'Play Now' }).click();
    await expect.poll(() => backend.callsOf('set_last_selected_game')).toEqual([{ gameId: 9 }]);
    const card = page.locator('.news-card').first();
    await card.waitFor();
    expect(await card.locator('.title').innerText()).toBe('Season 2 & the new raid');
    expect(await card.locator('.description').innerText()).toBe("Everything that changes with the season's start.");
    // The failed thumbnail fell back to the placeholder, as did the item without a picture.
    await expect
      .poll(() => page.locator('.news-card img').evaluateAll((imgs) => imgs.map((img) => (img as HTMLImageElement).src.includes('placeholder_news'))))
      .toEqual([true, true]);
    expect(backend.callsOf('get_latest_news')).toEqual([{ locale: 'en', count: 6 }]);
    await page.screenshot({ path: `${artifacts}main-home-en.png` });

    await card.click();
    const detail = page.getByRole('dialog', { name: 'Season 2 & the new raid' });
    await detail.waitFor();
    expect(await detail.locator('form, meta').count()).toBe(0);
    await detail.getByText('patch notes').click();
    await detail.getByText('this', { exact: true }).click();
    await detail.getByRole('button', { name: 'Read on website' }).click();
    await expect.poll(() => opens(backend)).toEqual([
      'https://www.velkarune.example/en/news/41#notes',
      'https://www.velkarune.example/en/news/41',
    ]);
    expect(page.url()).toContain('/src/windows/main/main.html');
    await page.screenshot({ path: `${artifacts}main-news-detail-en.png` });

    await detail.locator('article').evaluate((article) => article.scrollTo({ top: 301 }));
    await page.getByRole('button', { name: 'Back to top' }).and(page.locator('.shown')).waitFor();
    await page.keyboard.press('Escape');
    await detail.waitFor({ state: 'detached' });
    await page.locator('.news-card').first().waitFor(); // back on the game's view
    expect(await violations()).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("keeps a news body inside its own box, whatever styles it names", async () => {
    // The clean-up passes style attributes and classes, so a body can name the page's own classes:
    // the dialogs' global backdrop covers the whole window, as would a fixed style attribute where
    // the policy lets one through.
    const hostile = {
      ...news()[1],
      id: 42,
      title: 'Overlay',
      content:
        '<p>Before.</p><div class="dialog-backdrop" id="cover">cover</div>' +
        '<div style="position: fixed; inset: 0; z-index: 2147483647; background: rgb(255, 0, 0)">fixed</div>' +
        '<div class="dialog-backdrop" style="position: absolute; left: -3000px; top: -3000px; width: 9000px; height: 9000px; z-index: 2147483647">wide</div>',
    };
    const { page, errors } = await openMain({ get_last_selected_game: () => 9, get_latest_news: () => [hostile] });
    await page.locator('.news-card').first().click();
    const detail = page.getByRole('dialog', { name: 'Overlay' });
    await detail.waitFor();
    expect(await page.locator('#cover').evaluate((cover) => getComputedStyle(cover).position)).toBe('fixed');
    const hits = () =>
      page.evaluate(() => {
        const body = document.querySelector('.news-detail .body')!.getBoundingClientRect();
        const close = document.querySelector('.news-detail .close')!.getBoundingClientRect();
        const inBody = (x: number, y: number) => document.elementFromPoint(x, y)?.closest('.body') != null;
        const cover = document.getElementById('cover')!.getBoundingClientRect();
        return {
          closeButton: document.elementFromPoint(close.x + close.width / 2, close.y + close.height / 2)?.closest('.close') != null,
          header: inBody(600, 20),
          beside: inBody(body.left - 5, body.top + 10),
          coverWithin: cover.left >= body.left && cover.right <= body.right && cover.top >= body.top && cover.bottom <= body.bottom,
        };
      });
    expect(await hits()).toEqual({ closeButton: true, header: false, beside: false, coverWithin: true });
    await page.screenshot({ path: `${artifacts}main-news-hostile-styles.png` });
    await detail.getByRole('button', { name: 'Close' }).click();
    await detail.waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
    await page.close();
  });

  it('shows "Unable to load news." after the retry fails, and loads with the web view offline', async () => {
    const failing = await openMain({
      get_last_selected_game: () => 9,
      get_latest_news: () => {
        throw new Error('boom');
      },
    });
    await failing.page.getByText('Unable to load news.').waitFor();
    expect(failing.backend.callsOf('get_latest_news')).toHaveLength(2);
    await failing.page.close();

    // The web view reports no network: the data comes over the bridge all the same.
    const offline = await openMain({}, 'en', async (page) => {
      await page.addInitScript(() => {
        Object.defineProperty(Navigator.prototype, 'onLine', { get: () => false });
      });
    });
    await offline.page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await offline.page.getByRole('button', { name: 'Play Now' }).click();
    await offline.page.locator('.news-card').first().waitFor();
    await offline.page.getByRole('button', { name: 'Velkarune' }).click();
    await offline.page.getByRole('menuitem', { name: 'Language' }).hover();
    await offline.page.getByRole('menuitemradio', { name: 'Español' }).click();
    await expect.poll(() => offline.backend.callsOf('get_latest_news')).toEqual([
      { locale: 'en', count: 6 },
      { locale: 'es', count: 6 },
    ]);
    expect(await offline.page.evaluate(() => navigator.onLine)).toBe(false);
    await offline.page.close();
  });

  it('asks for the news as soon as the locale is known, before the other stores are in', async () => {
    let releaseInstalls: ((value: unknown) => void) | undefined;
    const { page, backend, errors } = await openPage(browserOf(), 'main', mainHandlers({
      get_last_selected_game: () => 9,
      list_installs: () => new Promise((resolve) => (releaseInstalls = resolve)),
    }, 'fr'), { width: 1200, height: 800 });
    await expect.poll(() => backend.callsOf('get_latest_news')).toEqual([{ locale: 'fr', count: 6 }]);
    expect(await page.locator('.news-card').count()).toBe(0); // the start-page rule still waits
    releaseInstalls!([]);
    await page.locator('.news-card').first().waitFor();
    expect(backend.callsOf('get_latest_news')).toHaveLength(1); // the column took the prefetched answer
    expect(errors).toEqual([]);
    await page.close();

    const home = await openMain({ get_start_page: () => 'home', get_last_selected_game: () => 9 });
    await home.page.getByRole('heading', { name: 'The War Within' }).waitFor();
    expect(home.backend.callsOf('get_latest_news')).toEqual([]);
    await home.page.close();
  });

  it("shows the previous launcher's import once the stores are in", async () => {
    const { page, backend, errors } = await openMain({
      legacy_status: () => ({
        detected: true, outcome: null, launcherLocale: null, installDir: '/home/player/.wine/Programs/VelkaruneLauncher',
        legacyPath: null, uninstallerPath: null,
        games: [{ gameId: 1, installPath: '/home/player/Games/Wrath', language: 'enUS', dataVersion: 1, wasDownloading: false, pathMissing: false }],
      }),
      probe_install: () => ({ executable: 'Wow.exe', executable_version: '3.3.5.12340', version_matches: true, language: 'enUS' }),
    });
    const dialog = page.getByRole('dialog', { name: 'Migration to Velkarune Launcher v2' });
    await dialog.waitFor();
    await dialog.getByText('Wrath of the Lich King').waitFor();
    expect(backend.callsOf('legacy_status')).toEqual([{}]);
    // Its detection starts after the hydration, like the update check.
    const first = (cmd: string) => backend.calls.findIndex((call) => call.cmd === cmd);
    expect(first('legacy_status')).toBeGreaterThan(first('list_installs'));
    // The close dialog still opens over it.
    await backend.emit('close-dialog:show');
    await page.getByRole('dialog', { name: 'Quit Velkarune Launcher' }).waitFor();
    expect(errors).toEqual([]);
    await page.close();
  });

  it('stores the close choice and closes the window; Escape closes the dialog without storing', async () => {
    const { page, backend, errors } = await openMain();
    await backend.emit('close-dialog:show');
    const dialog = page.getByRole('dialog', { name: 'Quit Velkarune Launcher' });
    await dialog.waitFor();
    expect(await dialog.getByLabel('Minimize to system tray').isChecked()).toBe(true);
    await expect.poll(() => dialog.getByLabel('Minimize to system tray').evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    // The keyboard alone: an arrow picks "quit", Tab reaches OK.
    await backend.emit('close-dialog:show');
    await expect.poll(() => dialog.getByLabel('Minimize to system tray').evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('ArrowDown');
    expect(await dialog.getByLabel('Quit the application').isChecked()).toBe(true);
    await page.screenshot({ path: `${artifacts}main-close-dialog-en.png` });
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await expect.poll(() => backend.callsOf('plugin:window|close')).toEqual([{ label: 'main' }]);
    const order = backend.calls.map((c) => c.cmd).filter((cmd) => ['set_close_behavior', 'set_dismissed_close_dialog', 'plugin:window|close'].includes(cmd));
    expect(order).toEqual(['set_close_behavior', 'set_dismissed_close_dialog', 'plugin:window|close']);
    expect(backend.callsOf('set_close_behavior')).toEqual([{ value: 'quit' }]);
    expect(backend.callsOf('set_dismissed_close_dialog')).toEqual([{ value: true }]);
    // The choice is kept for the next opening in this page.
    await backend.emit('close-dialog:show');
    expect(await dialog.getByLabel('Quit the application').isChecked()).toBe(true);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('says that "to the tray" minimizes on a desktop without a tray host, in each language', async () => {
    for (const locale of locales) {
      const texts = tables[locale].close_confirm;
      const { page, backend, errors } = await openMain({}, locale);
      await backend.emit('close-dialog:show', { trayHost: false });
      const dialog = page.getByRole('dialog', { name: texts.title });
      await dialog.waitFor();
      const minimize = dialog.getByLabel(texts.option_minimize_no_tray);
      expect(await minimize.isChecked()).toBe(true);
      expect(await minimize.getAttribute('value')).toBe('minimize_to_tray');
      if (locale === 'en') await page.screenshot({ path: `${artifacts}main-close-dialog-no-tray-en.png` });
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      // A host that appeared since: the next opening names the tray again.
      await backend.emit('close-dialog:show', { trayHost: true });
      await dialog.getByLabel(texts.option_minimize).waitFor();
      expect(errors).toEqual([]);
      await page.close();
    }
  });

  it('offers an update, puts it off, reopens it from the menu and installs it with progress', async () => {
    let channel: number | undefined;
    let finish: (() => void) | undefined;
    const { page, backend, errors } = await openMain({
      'plugin:updater|check': () => ({ rid: 3, currentVersion: '2.0.1', version: '2.1.0', body: '- Faster start\n* Fixed the tray', rawJson: {} }),
      'plugin:updater|download_and_install': (args) => {
        channel = Number(String(args.onEvent).replace('__CHANNEL__:', ''));
        return new Promise<void>((resolve) => (finish = resolve));
      },
      'plugin:process|restart': () => null,
    });
    const offer = page.getByRole('dialog', { name: 'Update available' });
    await offer.waitFor();
    expect(await offer.locator('.version').innerText()).toBe('v2.1.0');
    expect(await offer.locator('li').allInnerTexts()).toEqual(['Faster start', 'Fixed the tray']);
    await page.screenshot({ path: `${artifacts}main-update-offer-en.png` });
    // The offer takes the keyboard: Enter puts it off.
    await expect.poll(() => offer.getByRole('button', { name: 'Later' }).evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('Enter');
    await offer.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Velkarune' }).click();
    const entry = page.getByRole('menuitem', { name: 'Update available' });
    expect(await entry.evaluate((el) => el.classList.contains('update-available'))).toBe(true);
    await entry.click();
    await offer.waitFor();
    expect(backend.callsOf('plugin:updater|check')).toHaveLength(1);

    await offer.getByRole('button', { name: 'Install now' }).click();
    await expect.poll(() => channel).toBeDefined();
    const deliver = (record: unknown) =>
      page.evaluate(([id, r]) => (window as unknown as { __vkDeliver: (i: number, r: unknown) => boolean }).__vkDeliver(id as number, r), [channel, record] as const);
    await deliver({ index: 0, message: { event: 'Started', data: { contentLength: 2048 } } });
    await deliver({ index: 1, message: { event: 'Progress', data: { chunkLength: 1024 } } });
    const progress = page.getByRole('dialog', { name: 'Downloading update…' });
    await progress.getByText('1.0 KB / 2.0 KB').waitFor();
    expect(await progress.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('50');
    finish!();
    await expect.poll(() => backend.callsOf('plugin:process|restart')).toEqual([{}]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('takes its pictures in the five languages', async () => {
    for (const locale of locales) {
      const { page, backend, errors, violations } = await openMain(
        {
          get_last_selected_game: () => 9,
          'plugin:updater|check': () => ({ rid: 1, currentVersion: '2.0.1', version: '2.1.0', body: '- Faster start', rawJson: {} }),
        },
        locale,
      );
      const offer = page.locator('.updater [role="dialog"]');
      await offer.waitFor();
      await page.screenshot({ path: `${artifacts}main-update-offer-${locale}.png` });
      await offer.locator('button').first().click(); // later
      await page.locator('.news-card').first().waitFor();
      await page.screenshot({ path: `${artifacts}main-home-${locale}.png` });
      await page.getByRole('button', { name: 'Velkarune' }).click();
      await page.screenshot({ path: `${artifacts}main-logo-menu-${locale}.png` });
      await page.mouse.click(600, 700);
      await page.locator('.news-card').first().click();
      await page.locator('.news-detail').waitFor();
      await page.screenshot({ path: `${artifacts}main-news-detail-${locale}.png` });
      await page.keyboard.press('Escape');
      await backend.emit('close-dialog:show');
      await page.locator('.close-confirm [role="dialog"]').waitFor();
      await page.screenshot({ path: `${artifacts}main-close-dialog-${locale}.png` });
      expect(await violations()).toEqual([]);
      expect(errors).toEqual([]);
      await page.close();
    }
  });
});
