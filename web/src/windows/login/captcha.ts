// Where the CAPTCHA provider's script comes from. The launcher's page server writes the provider's
// origin into the login page (the same value it names in the page's security policy), so the two
// can never disagree; the site key is a build value of the pages.
import { buildValues } from '../../lib/buildValues';

export const captchaScriptPath = '/turnstile/v0/api.js';

export function captchaOrigin(doc: Document = document): string {
  const meta = doc.querySelector<HTMLMetaElement>('meta[name="velkarune-captcha-origin"]');
  return meta?.content ?? '';
}

export const captchaScriptUrl = (origin = captchaOrigin()) => `${origin}${captchaScriptPath}?render=explicit`;

export const captchaSiteKey = buildValues.captcha_sitekey ?? '';

// The provider's script is loaded once for the page and shared by every widget. A load that
// failed (no network yet, as at a start at login) leaves no script element behind: the next widget
// that needs the script, or the error line's retry, adds a fresh one, so the page recovers once
// the network is back.
interface ScriptLoad {
  script: HTMLScriptElement;
  loaded: Promise<void>;
}
let scriptLoad: ScriptLoad | null = null;

function addProviderScript(): ScriptLoad {
  const script = document.createElement('script');
  script.src = captchaScriptUrl();
  script.async = true;
  script.defer = true;
  const loaded = new Promise<void>((resolve, reject) => {
    script.addEventListener('load', () => resolve(), { once: true });
    script.addEventListener('error', () => reject(new Error('script load failed')), { once: true });
  });
  document.head.appendChild(script);
  return { script, loaded };
}

// The provider's object appears when its script has run; polled every 50 ms for 5 s.
function waitForProvider(): Promise<TurnstileApi> {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const poll = () => {
      if (window.turnstile) resolve(window.turnstile);
      else if (Date.now() - started > 5000) reject(new Error('turnstile global never appeared'));
      else setTimeout(poll, 50);
    };
    poll();
  });
}

// The provider, its script loaded first when needed. A load that failed or gave no provider object
// is dropped with its element, so the next call loads the script again.
export async function captchaProvider(): Promise<TurnstileApi> {
  if (window.turnstile) return window.turnstile;
  if (!scriptLoad?.script.isConnected) scriptLoad = addProviderScript();
  const load = scriptLoad;
  try {
    await load.loaded;
    return await waitForProvider();
  } catch (error) {
    load.script.remove();
    if (scriptLoad === load) scriptLoad = null;
    throw error;
  }
}

export interface TurnstileRenderOptions {
  sitekey: string;
  theme: string;
  size: string;
  callback: (token: string) => void;
  'expired-callback': () => void;
  'error-callback': (code: string) => void;
}

export interface TurnstileApi {
  render(container: HTMLElement, options: TurnstileRenderOptions): string;
  reset(widgetId: string): void;
  remove(widgetId: string): void;
}

declare global {
  interface Window {
    turnstile?: TurnstileApi;
  }
}
