// The CAPTCHA origin's stand-in on 127.0.0.1: the launcher's CAPTCHA frame page (web/captcha-frame)
// and the stub script of tests/fakes/captcha (or another script a test gives) at the provider's
// script path. While it is down every connection is dropped unanswered, as before the network is
// up, so a page test can watch the login page recover once it answers.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';

const stub = fileURLToPath(new URL('../../../../tests/fakes/captcha/turnstile-stub.js', import.meta.url));
export const stubScript = stub;
export const hostileScript = fileURLToPath(new URL('../../../../tests/fakes/captcha/hostile-provider.js', import.meta.url));
const framePage = fileURLToPath(new URL('../../../captcha-frame/captcha-frame.html', import.meta.url));

export class CaptchaStandIn {
  down = false;
  requests = 0;
  scriptRequests = 0;

  // The scripts served, one after the other, as the provider's (the stub by default; a hostile
  // provider after it, say).
  constructor(private readonly scripts: string[] = [stub]) {}

  private readonly server = createServer(async (request, response) => {
    this.requests += 1;
    if (this.down) {
      request.socket.destroy();
      return;
    }
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    if (path === '/launcher/captcha-frame.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(await readFile(framePage));
    } else if (path === '/turnstile/v0/api.js') {
      this.scriptRequests += 1;
      response.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' }).end((await Promise.all(this.scripts.map((file) => readFile(file, 'utf8')))).join('\n'));
    } else {
      response.writeHead(404).end();
    }
  });

  // The provider's origin, on a port chosen now.
  listen(): Promise<string> {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', () => {
        const address = this.server.address();
        if (address === null || typeof address === 'string') reject(new Error('no port'));
        else resolve(`http://127.0.0.1:${address.port}`);
      });
    });
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
