// Opens one window's page the way the launcher serves it: its content-security policy as a
// response header, a fresh nonce for every placeholder (so an inline style attribute is refused
// here as in the launcher), the stand-in back end in place of the bridge, and a record of policy
// violations and page errors.
import type { Page } from 'playwright-core';
import { expect, inject } from 'vitest';
import type { Browser } from './browser';
import { StubBackend } from './backend';

// The launcher's policy (src/shell/app_context.cpp) with the hosts of a test build.
export const launcherPolicy =
  "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self'";

type Handler = (args: Record<string, unknown>) => unknown;

export interface OpenedPage {
  page: Page;
  backend: StubBackend;
  errors: string[];
  violations(): Promise<string[]>;
}

export async function openWindowPage(
  browser: Browser,
  options: { label: string; size: { width: number; height: number }; handlers: Record<string, Handler>; path?: string },
): Promise<OpenedPage> {
  const path = options.path ?? `/src/windows/${options.label}/${options.label}.html`;
  const page = await browser.context.newPage();
  await page.setViewportSize(options.size);
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.route(`**${path}`, async (route) => {
    const response = await route.fetch();
    let policy = launcherPolicy;
    const body = (await response.text()).replaceAll('__VELKARUNE_NONCE__', () => {
      const nonce = String(Math.floor(Math.random() * 2 ** 48));
      policy = policy.replace("style-src 'self' 'unsafe-inline'", `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`);
      return nonce;
    });
    // Without a placeholder the policy still names a nonce, which turns 'unsafe-inline' off.
    if (policy === launcherPolicy) policy = policy.replace("'unsafe-inline'", "'unsafe-inline' 'nonce-unused'");
    await route.fulfill({ response, body, headers: { ...response.headers(), 'content-security-policy': policy } });
  });
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener('securitypolicyviolation', (event) => seen.push(`${event.violatedDirective}: ${event.sample}`));
  });
  const backend = await new StubBackend(page).install(options.label, {
    'plugin:window|is_maximized': () => false,
    'plugin:window|start_dragging': () => null,
    ...options.handlers,
  });
  await page.goto(inject('baseUrl') + path);
  const violations = () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
  return { page, backend, errors, violations };
}

// Closes the page after checking that it broke no policy rule and threw nothing.
export async function closeChecked(opened: Pick<OpenedPage, 'page' | 'errors' | 'violations'>): Promise<void> {
  expect(await opened.violations()).toEqual([]);
  expect(opened.errors).toEqual([]);
  await opened.page.close();
}
