// Serves the pages built in "e2e" mode from 127.0.0.1 on a port chosen at run time, the way the
// launcher serves them: each page with the launcher's own content-security policy (from the
// page-policy tool), fresh nonces, and the CAPTCHA provider's origin written in. The provider is a
// stub script on a second loopback server.
import { execFileSync } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { TestProject } from 'vitest/node';
import { CaptchaStandIn } from './support/captcha';

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
    captchaOrigin: string;
  }
}

const root = fileURLToPath(new URL('../../dist-e2e', import.meta.url));

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.avif': 'image/avif',
  '.png': 'image/png',
  '.json': 'application/json',
};

const noncePlaceholder = '__VELKARUNE_NONCE__';
const captchaPlaceholder = '__VELKARUNE_CAPTCHA_ORIGIN__';

// The launcher's policy for a page, nonces aside; the test pages (tests/e2e/pages) get the one the
// launcher serves its test pages under. Without the tool (a run outside CTest) a copy of its form
// stands in, so the tests still run under a policy of the same shape.
function policyFor(path: string, captchaOrigin: string): string {
  const tool = process.env.VELKARUNE_PAGE_POLICY_TOOL;
  if (tool) {
    const page = path.startsWith('/src/windows/') ? path : '--test-pages';
    return execFileSync(tool, [page], { env: { ...process.env, VELKARUNE_CAPTCHA_ORIGIN: captchaOrigin }, encoding: 'utf8' }).trim();
  }
  return (
    "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; " +
    `script-src 'self'; connect-src 'self'; frame-src ${captchaOrigin}`
  );
}

export function addSource(policy: string, directive: string, source: string): string {
  return policy
    .split('; ')
    .map((part) => (part === directive || part.startsWith(`${directive} `) ? `${part} ${source}` : part))
    .join('; ');
}

function listen(server: Server): Promise<string> {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      if (address === null || typeof address === 'string') reject(new Error('no port'));
      else resolve(`http://127.0.0.1:${address.port}`);
    });
  });
}

// A page test may serve a page with a provider stand-in of its own: "?captcha-origin=<origin>".
function pageServer(defaultCaptchaOrigin: string): Server {
  const policies = new Map<string, string>();
  return createServer(async (request, response) => {
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    const path = decodeURIComponent(url.pathname);
    const captchaOrigin = url.searchParams.get('captcha-origin') ?? defaultCaptchaOrigin;
    const file = normalize(join(root, path));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    let body: Buffer;
    try {
      body = await readFile(file);
    } catch {
      response.writeHead(404).end('asset not found: ' + path);
      return;
    }
    const headers: Record<string, string> = { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' };
    if (extname(file) === '.html') {
      const key = `${path} ${captchaOrigin}`;
      if (!policies.has(key)) policies.set(key, policyFor(path, captchaOrigin));
      let policy = policies.get(key)!;
      let html = body.toString('utf8').replaceAll(captchaPlaceholder, captchaOrigin);
      html = html.replaceAll(noncePlaceholder, () => {
        const nonce = String(randomInt(2 ** 47));
        policy = addSource(policy, 'style-src', `'nonce-${nonce}'`);
        return nonce;
      });
      headers['Content-Security-Policy'] = policy;
      body = Buffer.from(html, 'utf8');
    }
    response.writeHead(200, headers).end(body);
  });
}

export default async function setup(project: TestProject) {
  const captcha = new CaptchaStandIn();
  const captchaOrigin = await captcha.listen();
  const pages = pageServer(captchaOrigin);
  project.provide('baseUrl', await listen(pages));
  project.provide('captchaOrigin', captchaOrigin);
  const close = (server: Server) => new Promise<void>((resolve) => server.close(() => resolve()));
  return async () => {
    await close(pages);
    await captcha.close();
  };
}
