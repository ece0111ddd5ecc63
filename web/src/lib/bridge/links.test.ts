import { describe, expect, it, vi } from 'vitest';

vi.mock('./core', () => ({ invoke: vi.fn(async () => null) }));

import { invoke } from './core';
import * as links from './links';

const { website: w, forums: f, discord: d } = links.externalLinks;

describe('external link builders', () => {
  it.each([
    [links.shopUrl('fr'), `${w}/fr/shop`],
    [links.forumUrl('es'), `${f}/es`],
    [links.chatInviteUrl(), d],
    [links.accountUrl('ru'), `${w}/ru/account/index`],
    [links.supportUrl('pt'), `${w}/pt/support/index`],
    [links.passwordResetUrl('en'), `${w}/en/welcome/password_forgotten`],
    [links.changelogUrl('default', 'fr'), `${w}/fr/news/dev`],
    [links.changelogUrl('tww', 'en'), `${w}/en/changelog/tww`],
    [links.reportUrl('es'), `${w}/es/report/index`],
    [links.technicalSupportUrl('en'), `${f}/us/index.php?/forum/51-support/`],
    [links.technicalSupportUrl('ru'), `${f}/ru/index.php?/forum/52-техническая-поддержка/`],
    [links.technicalSupportUrl('pt'), `${f}/pt/index.php?/forum/40-suporte-técnico/`],
    [links.technicalSupportUrl('constructor' as never), `${f}/us/index.php?/forum/51-support/`],
  ])('%s', (built, expected) => expect(built).toBe(expected));
});

describe('openExternal', () => {
  it('sends the address as path, with no opening program on the wire', async () => {
    await links.openExternal('https://forum.velkarune.example/ru');
    const [cmd, args] = vi.mocked(invoke).mock.calls[0];
    expect(cmd).toBe('plugin:shell|open');
    expect(JSON.parse(JSON.stringify(args))).toEqual({ path: 'https://forum.velkarune.example/ru' });
  });

  it.each([
    'javascript:alert(1)',
    'file:///etc/passwd',
    'velkarune://localhost/src/windows/main/main.html',
    '/news/12',
    '',
  ])('keeps %j inside: only http and https leave', async (address) => {
    vi.mocked(invoke).mockClear();
    await expect(links.openExternal(address)).rejects.toThrow('not an http or https address');
    expect(invoke).not.toHaveBeenCalled();
  });
});
