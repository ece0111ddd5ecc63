// The CAPTCHA widget runs in a frame of the CAPTCHA origin (web/captcha-frame/captcha-frame.html,
// which the service serves from that origin), never in this page: the provider's script then shares
// no JavaScript realm with the launcher's bridge, and what reaches this page is one narrow message
// that it checks (its origin, its frame, its shape, the token's length and characters). The
// launcher's page server writes the origin into the login page (the same value it names in the
// page's frame-src), so the two can never disagree; the site key is a build value of the pages.
import { buildValues } from '../../lib/buildValues';

export const captchaFramePath = '/launcher/captcha-frame.html';

export function captchaOrigin(doc: Document = document): string {
  const meta = doc.querySelector<HTMLMetaElement>('meta[name="velkarune-captcha-origin"]');
  return meta?.content ?? '';
}

export const captchaSiteKey = buildValues.captcha_sitekey ?? '';

export function captchaFrameUrl(
  options: { sitekey: string; theme: string; size: string },
  origin = captchaOrigin(),
): string {
  const query = new URLSearchParams({ sitekey: options.sitekey, theme: options.theme, size: options.size });
  return `${origin}${captchaFramePath}?${query}`;
}

export type CaptchaMessage =
  { kind: 'ready' } | { kind: 'token'; token: string } | { kind: 'expired' } | { kind: 'error'; code: string };

const messageType = 'velkarune-captcha';
// A provider's token: URL-safe characters and dots, at most 2048 of them.
const tokenPattern = /^[A-Za-z0-9._-]{1,2048}$/;
const codePattern = /^[A-Za-z0-9 ._-]{1,64}$/;

const hasOnly = (data: Record<string, unknown>, keys: string[]) => Object.keys(data).every((key) => keys.includes(key));

// The frame's message, or null for anything else: another origin or frame, another shape, a token
// or code outside its form.
export function readCaptchaMessage(
  event: MessageEvent,
  frame: Window | null | undefined,
  origin = captchaOrigin(),
): CaptchaMessage | null {
  if (!frame || event.source !== frame || origin === '' || event.origin !== origin) return null;
  const data: unknown = event.data;
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return null;
  const record = data as Record<string, unknown>;
  if (record.type !== messageType) return null;
  switch (record.kind) {
    case 'ready':
    case 'expired':
      return hasOnly(record, ['type', 'kind']) ? { kind: record.kind } : null;
    case 'token':
      return hasOnly(record, ['type', 'kind', 'token']) &&
        typeof record.token === 'string' &&
        tokenPattern.test(record.token)
        ? { kind: 'token', token: record.token }
        : null;
    case 'error':
      return hasOnly(record, ['type', 'kind', 'code']) &&
        typeof record.code === 'string' &&
        codePattern.test(record.code)
        ? { kind: 'error', code: record.code }
        : null;
    default:
      return null;
  }
}

// Asks the frame's widget for a fresh challenge; only the CAPTCHA origin receives it.
export function resetCaptchaFrame(frame: Window | null | undefined, origin = captchaOrigin()): void {
  if (frame && origin !== '') frame.postMessage({ type: messageType, kind: 'reset' }, origin);
}
