// Opens a launcher page in chromium against a stub back end, as the launcher serves it (the page
// server of global-setup.ts adds the launcher's policy and a fresh nonce for every placeholder),
// recording policy violations, page errors and console lines.
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, inject } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './browser';
import { StubBackend } from './backend';

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

export interface OpenedPage {
  page: Page;
  backend: StubBackend;
  errors: string[];
  consoleLines: string[];
  violations(): Promise<string[]>;
}

export const pagePath = (label: string) => `/src/windows/${label}/${label}.html`;

// The window's own page unless path names a test page that stands in for it.
export async function openPage(
  browser: Browser,
  label: string,
  handlers: Handlers,
  options: { width: number; height: number; path?: string; before?: (page: Page, backend: StubBackend) => Promise<void> | void },
): Promise<OpenedPage> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: options.width, height: options.height });
  const errors: string[] = [];
  const consoleLines: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => consoleLines.push(message.text()));
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener('securitypolicyviolation', (event) => seen.push(`${event.violatedDirective}: ${event.blockedURI} ${event.sample}`));
  });
  const backend = await new StubBackend(page).install(label, {
    'plugin:window|start_dragging': () => null,
    'plugin:window|is_maximized': () => false,
    ...handlers,
  });
  await options.before?.(page, backend);
  await page.goto(inject('baseUrl') + (options.path ?? pagePath(label)));
  const violations = () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
  return { page, backend, errors, consoleLines, violations };
}

// Closes the page after checking that it broke no policy rule and threw nothing.
export async function closeChecked(opened: Pick<OpenedPage, 'page' | 'errors' | 'violations'>): Promise<void> {
  expect(await opened.violations()).toEqual([]);
  expect(opened.errors).toEqual([]);
  await opened.page.close();
}

export const artifacts = fileURLToPath(new URL('../../../../test-artifacts/web/', import.meta.url));

// One browser for a test file, started before its tests and closed after them.
export function sharedBrowser(): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    await mkdir(artifacts, { recursive: true });
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return () => browser!;
}
