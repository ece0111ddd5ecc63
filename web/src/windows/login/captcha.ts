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
