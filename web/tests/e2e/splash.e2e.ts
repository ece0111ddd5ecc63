import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchBrowser, type Browser } from './support/browser';
import { StubBackend } from './support/backend';

const artifacts = fileURLToPath(new URL('../../../test-artifacts/web/', import.meta.url));
const splashPath = '/src/windows/splash/splash.html';

let browser: Browser;
beforeAll(async () => {
  await mkdir(artifacts, { recursive: true });
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

// The page server of global-setup.ts answers the page as the launcher does (its policy, fresh
// nonces); violations are recorded.
async function serveWithPolicy(page: Page) {
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener('securitypolicyviolation', (event) => seen.push(`${event.violatedDirective}: ${event.sample}`));
  });
}

async function openSplash(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 440, height: 320 }); // the splash window's size
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await serveWithPolicy(page);
  const backend = await new StubBackend(page).install('splash', {
    splash_log: () => null,
    splash_done: () => null,
    shutdown_download_service: () => null,
    'plugin:window|start_dragging': () => null,
    ...handlers,
  });
  await page.goto(inject('baseUrl') + splashPath);
  const violations = () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
  return { page, backend, errors, violations };
}

describe('splash page', () => {
  it('without an update it logs its lines and hands off once', async () => {
    const { page, backend, errors, violations } = await openSplash({ 'plugin:updater|check': () => null });
    await expect.poll(() => backend.callsOf('splash_done').length).toBe(1);
    expect(backend.callsOf('splash_done')).toEqual([{}]);
    expect(backend.callsOf('splash_log')).toEqual([
      { message: 'mount' },
      { message: 'updater: check() start' },
      { message: 'updater: no update available' },
      { message: 'handoff: no-update' },
    ]);
    expect(backend.callsOf('plugin:updater|check')).toEqual([{}]);

    expect(await page.title()).toBe('Velkarune Launcher');
    expect(await page.locator('h1').innerText()).toBe('Velkarune Launcher');
    expect(await page.locator('.status').innerText()).toBe('Checking for updates…');
    const logo = await page.locator('img.logo').evaluate((img: HTMLImageElement) => ({
      loaded: img.complete && img.naturalWidth,
      shown: [img.getBoundingClientRect().width, img.getBoundingClientRect().height],
    }));
    expect(logo).toEqual({ loaded: 300, shown: [88, 88] });
    const documentStyle = await page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return { margin: getComputedStyle(document.body).margin, background: style.backgroundColor };
    });
    expect(documentStyle).toEqual({ margin: '0px', background: 'rgb(11, 15, 26)' });

    // Pressing the page moves the window.
    await page.mouse.click(30, 300);
    await expect.poll(() => backend.callsOf('plugin:window|start_dragging')).toEqual([{ label: 'splash' }]);

    await page.screenshot({ path: `${artifacts}splash-checking.png` });
    expect(await violations()).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('paints its checking state before its script runs, and the mount takes over the same picture', async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 440, height: 320 });
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    // The page's scripts and stylesheets all wait.
    await page.route(/\/assets\/.*\.(js|css)$/, async (route) => {
      await held;
      await route.continue();
    });
    const backend = await new StubBackend(page).install('splash', {
      splash_log: () => null,
      splash_done: () => null,
      'plugin:updater|check': () => new Promise(() => {}),
    });
    const place = () =>
      page.evaluate(() =>
        ['img', 'h1', 'p'].map((tag) => {
          const element = document.querySelector(`#app ${tag}`)!;
          const box = element.getBoundingClientRect();
          return [tag, element.textContent, Math.round(box.x), Math.round(box.y), Math.round(box.width), Math.round(box.height)];
        }),
      );
    await page.goto(inject('baseUrl') + splashPath, { waitUntil: 'commit' }); // the held modules hold back the load
    await page.locator('#first-frame').waitFor();
    const before = await place();
    expect(before.map((row) => row[1])).toEqual(['', 'Velkarune Launcher', 'Checking for updates…']);
    expect(backend.callsOf('splash_log')).toEqual([]);
    // Painted, not only parsed: neither the scripts nor the stylesheets hold back the first frame.
    await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);

    release();
    await expect.poll(() => backend.callsOf('splash_log').length).toBeGreaterThan(0);
    expect(await page.locator('#first-frame').count()).toBe(0);
    expect(await page.locator('h1').count()).toBe(1);
    expect(await place()).toEqual(before);
    await page.close();
  });

  it('mounts and checks for updates even when a stylesheet never arrives', async () => {
    const page = await browser.context.newPage();
    await page.route(/\/assets\/.*\.css$/, (route) => route.abort());
    const backend = await new StubBackend(page).install('splash', {
      splash_log: () => null,
      splash_done: () => null,
      'plugin:updater|check': () => new Promise(() => {}),
    });
    await page.goto(inject('baseUrl') + splashPath);
    await expect.poll(() => backend.callsOf('plugin:updater|check').length).toBe(1);
    expect(await page.locator('#first-frame').count()).toBe(0);
    await page.close();
  });

  it('shows the download of an offered update with its percent', async () => {
    let channel: number | undefined;
    const { page, backend, errors, violations } = await openSplash({
      'plugin:updater|check': () => ({ rid: 7, currentVersion: '2.0.1', version: '2.1.0', rawJson: {} }),
      'plugin:updater|download_and_install': (args) => {
        channel = Number(String(args.onEvent).replace('__CHANNEL__:', ''));
        return new Promise(() => {}); // still downloading
      },
    });
    await expect.poll(() => channel).toBeDefined();
    const order = backend.calls.map((c) => c.cmd).filter((cmd) => cmd === 'shutdown_download_service' || cmd.startsWith('plugin:updater'));
    expect(order).toEqual(['plugin:updater|check', 'shutdown_download_service', 'plugin:updater|download_and_install']);
    expect(backend.callsOf('plugin:updater|download_and_install')).toEqual([{ onEvent: `__CHANNEL__:${channel}`, rid: 7 }]);

    const track = page.getByRole('progressbar', { name: 'Update download progress' });
    await track.waitFor();
    expect(await page.locator('.status').innerText()).toBe('Downloading update v2.1.0…');
    expect(await track.getAttribute('aria-valuenow')).toBeNull();
    expect(await page.locator('.bar.indeterminate').count()).toBe(1);

    // The second message arrives first; the channel puts them back in order.
    const deliver = (record: unknown) =>
      page.evaluate(([id, r]) => (window as unknown as { __vkDeliver: (i: number, r: unknown) => boolean }).__vkDeliver(id as number, r), [channel, record] as const);
    await deliver({ index: 1, message: { event: 'Progress', data: { chunkLength: 1_700_000 } } });
    await deliver({ index: 0, message: { event: 'Started', data: { contentLength: 4_000_000 } } });
    await page.locator('.percent', { hasText: '42%' }).waitFor();
    expect(await track.getAttribute('aria-valuenow')).toBe('42');
    const width = await page.locator('.bar.determinate').evaluate((bar) => bar.style.width);
    expect(width).toBe('42%');
    // The width eases in; take the picture once the bar stands at 42 % of the 260 px track.
    await page.waitForFunction(() => Math.abs(document.querySelector('.bar.determinate')!.getBoundingClientRect().width - 109.2) < 0.5);
    await page.screenshot({ path: `${artifacts}splash-downloading.png` });

    expect(backend.callsOf('splash_log').map((c) => c.message)).toContain('updater: update found v2.1.0 — starting download');
    expect(backend.callsOf('splash_done')).toEqual([]);
    expect(await violations()).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });
});
