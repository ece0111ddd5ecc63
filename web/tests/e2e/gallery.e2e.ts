import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { en } from '../../src/lib/i18n/en';
import { tables } from '../../src/lib/i18n';
import { launchBrowser, type Browser } from './support/browser';
import { appError, settingsAnswers, StubBackend } from './support/backend';

const artifacts = fileURLToPath(new URL('../../../test-artifacts/web/', import.meta.url));
const galleryPath = '/tests/e2e/pages/gallery/gallery.html';
const locales = ['en', 'fr', 'es', 'ru', 'pt'] as const;

let browser: Browser;
beforeAll(async () => {
  await mkdir(artifacts, { recursive: true });
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

async function openGallery(locale: string, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const backend = await new StubBackend(page).install('gallery', {
    ...settingsAnswers(locale),
    'plugin:window|is_maximized': () => false,
    'plugin:window|toggle_maximize': () => null,
    'plugin:window|close': () => null,
    'plugin:window|start_dragging': () => null,
    ...extra,
  });
  await page.goto(inject('baseUrl') + galleryPath);
  await page.waitForSelector('[data-ready]');
  return { page, backend, errors };
}

const text = (page: Page, key: string) => page.locator(`[data-key="${key}"]`).innerText();

describe('controls gallery', () => {
  it.each(locales)('renders in %s, with screenshots', async (locale) => {
    const table = tables[locale];
    const { page, backend, errors } = await openGallery(locale);

    expect(await text(page, 'settings.general_tab')).toBe(table.settings.general_tab);
    expect(await text(page, 'game.play')).toBe(table.game.play);
    expect(await text(page, 'home.season')).toBe(table.home.season.replace('{n}', '2'));
    expect(await text(page, 'auth.errors.username_too_short')).toBe(table.auth.errors.username_too_short.replace('{min}', '3'));
    expect(await text(page, 'single_download')).toBe(table.downloader.single_download_policy.replace('{game}', '#7'));
    expect(await text(page, 'port_in_use')).toBe(table.downloader.error.port_in_use.replace('{port}', '16800'));
    expect(await text(page, 'language')).toBe(`${table.language.lang_pt_br} · enGB`);

    const toasts = page.getByRole('status');
    expect(await toasts.count()).toBe(4);
    expect(await toasts.first().innerText()).toContain(table.clear_cache.success);
    await page.screenshot({ path: `${artifacts}gallery-${locale}.png` });

    await page.locator('[data-open-dialog]').click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    expect(await dialog.getByRole('heading').innerText()).toBe(table.uninstall.title);
    await page.screenshot({ path: `${artifacts}gallery-${locale}-dialog.png` });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.locator('[data-dialog-action]').innerText()).toBe('cancel');

    // Eleven getters sent together, one subscription to the settings change.
    const getters = backend.calls.filter((c) => c.cmd.startsWith('get_'));
    expect(getters.map((c) => c.cmd).sort()).toEqual(Object.keys(settingsAnswers()).sort());
    expect(getters.every((c) => JSON.stringify(c.args) === '{}')).toBe(true);
    expect(backend.callsOf('plugin:event|listen').map((a) => a.event)).toContain('settings:changed');
    expect(backend.listenersOf('settings:changed')[0].target).toEqual({ kind: 'Any' });
    expect(errors).toEqual([]);
    await page.close();
  });

  it('a locale switch re-renders the texts after the back end accepted it; a refusal keeps them', async () => {
    let refuse = false;
    const { page, backend } = await openGallery('en', {
      set_locale: () => {
        if (refuse) throw appError('storage', 'disk is read-only');
        return null;
      },
    });
    expect(await text(page, 'game.play')).toBe(en.game.play);

    await page.locator('[data-locale="ru"]').click();
    await page.waitForFunction(() => document.querySelector('[data-key="game.play"]')?.textContent === 'Играть');
    expect(await text(page, 'settings.general_tab')).toBe(tables.ru.settings.general_tab);
    expect(await text(page, 'downloader.status_downloading')).toBe(tables.ru.downloader.status_downloading);
    expect(backend.callsOf('set_locale')).toEqual([{ locale: 'ru' }]);

    refuse = true;
    await page.locator('[data-locale="pt"]').click();
    await page.getByRole('alert').waitFor();
    expect(await page.getByRole('alert').innerText()).toBe(tables.ru.settings.save_failed);
    expect(await text(page, 'game.play')).toBe(tables.ru.game.play);
    expect(backend.callsOf('set_locale')).toEqual([{ locale: 'ru' }, { locale: 'pt' }]);
    await page.screenshot({ path: `${artifacts}gallery-locale-switch.png` });
    await page.close();
  });

  it('window controls drive the window and follow a maximize made elsewhere', async () => {
    let maximized = false;
    const { page, backend } = await openGallery('en', { 'plugin:window|is_maximized': () => maximized });
    const header = page.locator('header');
    await header.getByRole('button', { name: 'Maximize' }).click();
    expect(backend.callsOf('plugin:window|toggle_maximize')).toEqual([{ label: 'gallery' }]);

    maximized = true; // as if the window manager maximized the window
    const resize = backend.listenersWhere((l) => l.target.kind === 'Window')[0];
    expect(resize.target).toEqual({ kind: 'Window', label: 'gallery' });
    expect(await backend.emit(resize.event, { width: 1920, height: 1080 })).toBeGreaterThan(0);
    await header.getByRole('button', { name: 'Restore' }).waitFor();

    await header.locator('span').first().click();
    await expect.poll(() => backend.callsOf('plugin:window|start_dragging')).toEqual([{ label: 'gallery' }]);

    await header.getByRole('button', { name: 'Minimize' }).click();
    await header.getByRole('button', { name: 'Close' }).click();
    const windowOps = () => backend.calls.filter((c) => /^plugin:window\|(minimize|close)$/.test(c.cmd));
    await expect.poll(() => windowOps().length).toBe(2);
    expect(windowOps()).toEqual([
      { cmd: 'plugin:window|minimize', args: { label: 'gallery' } },
      { cmd: 'plugin:window|close', args: { label: 'gallery' } },
    ]);
    await page.close();
  });

  it('reload and developer keys and the context menu are blocked; toasts dismiss on click', async () => {
    const { page } = await openGallery('en');
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 42));
    for (const key of ['F5', 'Control+r', 'Control+Shift+R', 'F12', 'Control+Shift+I', 'Control+u']) {
      await page.keyboard.press(key);
    }
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(42);
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('input')!.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);

    const toasts = page.getByRole('status');
    await toasts.first().click();
    await page.waitForFunction(() => document.querySelectorAll('[role="status"]').length === 3);
    await toasts.first().getByRole('button', { name: 'Close' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[role="status"]').length === 2);
    await toasts.first().focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('[role="status"]').length === 1);
    await page.close();
  });
});
