import { mkdir } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { settingsAnswers } from './support/backend';
import { artifacts as allArtifacts, closeChecked as finish, openPage, sharedBrowser } from './support/pages';

const artifacts = `${allArtifacts}migration/`;

const browser = sharedBrowser();
beforeAll(() => mkdir(artifacts, { recursive: true }));

type Handler = (args: Record<string, unknown>) => unknown;

const legacy = (overrides: Record<string, unknown> = {}) => ({
  detected: true, outcome: null, launcherLocale: null, installDir: '/home/player/.wine/Programs/VelkaruneLauncher', legacyPath: null,
  uninstallerPath: null,
  games: [
    { gameId: 1, installPath: '/home/player/Games/Wrath', language: 'enUS', dataVersion: 1, wasDownloading: false, pathMissing: false },
    { gameId: 3, installPath: '/home/player/Games/Pandaria', language: 'frFR', dataVersion: 1, wasDownloading: false, pathMissing: false },
  ],
  ...overrides,
});

const probes: Record<string, unknown> = {
  '/home/player/Games/Wrath': { executable: 'Wow.exe', executable_version: '3.3.5.12340', version_matches: true, language: 'enUS' },
  '/home/player/Games/Pandaria': { executable: 'Wow.exe', executable_version: '5.4.2.17688', version_matches: false, language: null },
};

async function openDialog(options: { locale?: string; handlers?: Record<string, Handler> } = {}) {
  const held: { cleanup?: (value: unknown) => void } = {};
  const opened = await openPage(browser(), 'main', {
    ...settingsAnswers(options.locale ?? 'en'),
    legacy_status: () => legacy(),
    probe_install: (args) => probes[args.installPath as string],
    apply_migration: (args) => ({ imported: (args.plans as unknown[]).length, failedGameIds: [] }),
    list_installs: () => [],
    cleanup_legacy_install: () => new Promise((resolve) => (held.cleanup = resolve)),
    skip_migration: () => null,
    set_locale: () => null,
    ...options.handlers,
  }, { width: 1200, height: 800, path: '/tests/e2e/pages/migration/migration.html' });
  return { ...opened, held };
}

const dialog = (page: Page) => page.getByRole('dialog');

describe('migration dialog', () => {
  it('lists the games with their reasons, imports the eligible one, shows the clean-up steps and the summary', async () => {
    const opened = await openDialog();
    const { page, backend, held } = opened;
    await page.locator('[data-state="ready"]').waitFor();
    expect(await dialog(page).getAttribute('aria-labelledby')).toBe('migration-dialog-heading');
    expect(await page.locator('#migration-dialog-heading').innerText()).toBe('Migration to Velkarune Launcher v2');
    expect(await page.locator('.candidate').allInnerTexts()).toEqual([
      'Wrath of the Lich King\n/home/player/Games/Wrath',
      "Mists of Pandaria\n/home/player/Games/Pandaria\nInstalled version doesn't match the supported version — re-download from this launcher.",
    ]);
    expect(await page.locator('.candidate').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-kind')))).toEqual(['eligible', 'wrong_version']);
    expect(await page.locator('.note').count()).toBe(1);
    const stacking = await page.locator('.backdrop').evaluate((node) => getComputedStyle(node).zIndex);
    expect(stacking).toBe('9998');
    const width = await dialog(page).evaluate((node) => node.getBoundingClientRect().width);
    expect(width).toBe(560);

    await dialog(page).getByRole('button', { name: 'Migrate 1 game(s) to v2' }).click();
    await page.locator('[data-state="cleaning"]').waitFor();
    expect(backend.callsOf('apply_migration')).toEqual([
      { plans: [{ gameId: 1, installPath: '/home/player/Games/Wrath', executable: 'Wow.exe', language: 'enUS', dataVersion: 1 }] },
    ]);
    expect(backend.callsOf('list_installs')).toHaveLength(1);
    expect(await page.locator('.step.active').innerText()).toBe('Uninstall the previous launcher');
    // The wipe step shows once the clean-up has run for 4 s.
    await page.locator('.step.active[data-step="wipe"]').waitFor({ timeout: 10_000 });
    held.cleanup!({ uninstallerOk: true, silentSucceeded: true, dataDirWiped: false, errors: [] });
    await page.locator('[data-state="complete"]').waitFor();
    expect(await dialog(page).innerText()).toBe(
      'Migration complete\n\n1 games imported. Migration to v2 is complete.\n\n' +
        'Some configuration files could not be removed (likely still locked). You can delete them manually later.\n\nOK',
    );
    expect(backend.callsOf('skip_migration')).toEqual([]);
    await dialog(page).getByRole('button', { name: 'OK' }).click();
    expect(await dialog(page).count()).toBe(0);
    await finish(opened);
  });

  it('lists a game that the legacy data names twice once, by its importable entry', async () => {
    // Keys "03" and "3" of the previous launcher's settings: the same game, one folder gone.
    const entry = (installPath: string, pathMissing: boolean) => ({
      gameId: 3, installPath, language: 'frFR', dataVersion: 1, wasDownloading: false, pathMissing,
    });
    const base = legacy().games;
    const opened = await openDialog({
      handlers: {
        legacy_status: () => legacy({ games: [entry('/home/player/Games/Pandaria-old', true), base[0], entry('/home/player/Games/Pandaria', false)] }),
        probe_install: (args) =>
          args.installPath === '/home/player/Games/Pandaria'
            ? { executable: 'Wow.exe', executable_version: '5.4.8.18414', version_matches: true, language: 'frFR' }
            : probes[args.installPath as string],
      },
    });
    const { page, backend } = opened;
    await page.locator('[data-state="ready"]').waitFor();
    expect(await page.locator('.candidate').allInnerTexts()).toEqual([
      'Mists of Pandaria\n/home/player/Games/Pandaria',
      'Wrath of the Lich King\n/home/player/Games/Wrath',
    ]);
    await dialog(page).getByRole('button', { name: 'Migrate 2 game(s) to v2' }).click();
    await expect.poll(() => backend.callsOf('apply_migration').map((call) => (call.plans as { gameId: number; installPath: string }[])
      .map((plan) => [plan.gameId, plan.installPath]))).toEqual([[[3, '/home/player/Games/Pandaria'], [1, '/home/player/Games/Wrath']]]);
    await finish(opened);
  });

  it('"Don\'t migrate" stores the skip and closes the dialog', async () => {
    const opened = await openDialog();
    const { page, backend } = opened;
    await dialog(page).getByRole('button', { name: "Don't migrate" }).click();
    await expect.poll(() => backend.callsOf('skip_migration')).toEqual([{}]);
    expect(await dialog(page).count()).toBe(0);
    expect(backend.callsOf('legacy_status')).toHaveLength(1);
    await finish(opened);
  });

  it('with nothing eligible and the legacy folder present: uninstall only, or skip', async () => {
    const opened = await openDialog({
      handlers: {
        probe_install: () => ({ executable: null, executable_version: null, version_matches: false, language: null }),
        cleanup_legacy_install: () => ({ uninstallerOk: true, silentSucceeded: true, dataDirWiped: true, errors: [] }),
      },
    });
    const { page, backend } = opened;
    await page.locator('[data-state="ready"]').waitFor();
    expect(await dialog(page).getByRole('button').allInnerTexts()).toEqual(['Uninstall legacy launcher', "Don't migrate"]);
    await dialog(page).getByRole('button', { name: 'Uninstall legacy launcher' }).click();
    await page.locator('[data-line="success"]').waitFor();
    expect(await page.locator('.text').innerText()).toBe('0 games imported. Migration to v2 is complete.');
    expect(backend.callsOf('apply_migration')).toEqual([]);
    expect(backend.callsOf('skip_migration')).toEqual([{}]);
    await finish(opened);
  });

  it.each(['en', 'fr', 'es', 'ru', 'pt'])('screenshots of the list and the summary in %s', async (locale) => {
    const opened = await openDialog({ locale });
    const { page, held } = opened;
    await page.locator('[data-state="ready"]').waitFor();
    await page.screenshot({ path: `${artifacts}migration-list-${locale}.png` });
    await dialog(page).locator('.primary').click();
    await page.locator('[data-state="cleaning"]').waitFor();
    await expect.poll(() => held.cleanup).toBeDefined();
    held.cleanup!({ uninstallerOk: true, silentSucceeded: true, dataDirWiped: true, errors: [] });
    await page.locator('[data-line="success"]').waitFor();
    await page.screenshot({ path: `${artifacts}migration-summary-${locale}.png` });
    await finish(opened);
  });
});
