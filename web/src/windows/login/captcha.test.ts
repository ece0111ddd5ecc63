import { describe, expect, it } from 'vitest';
import { captchaFrameUrl, readCaptchaMessage } from './captcha';

const origin = 'https://captcha.example.test';
const frame = {} as Window;
const event = (data: unknown, from: { origin?: string; source?: unknown } = {}) =>
  ({ data, origin: from.origin ?? origin, source: 'source' in from ? from.source : frame }) as MessageEvent;

describe('the CAPTCHA frame messages', () => {
  it('takes the four kinds from the frame of the CAPTCHA origin only', () => {
    const cases: [string, MessageEvent, unknown][] = [
      ['ready', event({ type: 'velkarune-captcha', kind: 'ready' }), { kind: 'ready' }],
      [
        'token',
        event({ type: 'velkarune-captcha', kind: 'token', token: '0.aB-c_9.x' }),
        { kind: 'token', token: '0.aB-c_9.x' },
      ],
      ['expired', event({ type: 'velkarune-captcha', kind: 'expired' }), { kind: 'expired' }],
      ['error', event({ type: 'velkarune-captcha', kind: 'error', code: '110200' }), { kind: 'error', code: '110200' }],
      ['another origin', event({ type: 'velkarune-captcha', kind: 'ready' }, { origin: 'https://evil.example' }), null],
      ['an opaque origin', event({ type: 'velkarune-captcha', kind: 'ready' }, { origin: 'null' }), null],
      ['another frame', event({ type: 'velkarune-captcha', kind: 'ready' }, { source: {} }), null],
      ['no source', event({ type: 'velkarune-captcha', kind: 'ready' }, { source: null }), null],
      ['another type', event({ type: 'other', kind: 'ready' }), null],
      ['a text', event('{"type":"velkarune-captcha","kind":"ready"}'), null],
      ['an array', event(['velkarune-captcha']), null],
      ['an unknown kind', event({ type: 'velkarune-captcha', kind: 'invoke', cmd: 'login' }), null],
      ['an extra key', event({ type: 'velkarune-captcha', kind: 'token', token: 'abc', cmd: 'login' }), null],
      ['a token of another type', event({ type: 'velkarune-captcha', kind: 'token', token: 12 }), null],
      ['an empty token', event({ type: 'velkarune-captcha', kind: 'token', token: '' }), null],
      ['a token too long', event({ type: 'velkarune-captcha', kind: 'token', token: 'a'.repeat(2049) }), null],
      [
        'a token of 2048',
        event({ type: 'velkarune-captcha', kind: 'token', token: 'a'.repeat(2048) }),
        { kind: 'token', token: 'a'.repeat(2048) },
      ],
      ['markup in a token', event({ type: 'velkarune-captcha', kind: 'token', token: '<img src=x>' }), null],
      ['a line break in a code', event({ type: 'velkarune-captcha', kind: 'error', code: 'a\nb' }), null],
    ];
    for (const [name, given, expected] of cases)
      expect(readCaptchaMessage(given, frame, origin), name).toEqual(expected);
  });

  it('refuses everything while no CAPTCHA origin is configured', () => {
    expect(
      readCaptchaMessage(event({ type: 'velkarune-captcha', kind: 'ready' }, { origin: '' }), frame, ''),
    ).toBeNull();
  });

  it('frames the page of the CAPTCHA origin with the widget options', () => {
    expect(captchaFrameUrl({ sitekey: 'k&1', theme: 'dark', size: 'normal' }, origin)).toBe(
      'https://captcha.example.test/launcher/captcha-frame.html?sitekey=k%261&theme=dark&size=normal',
    );
  });
});
