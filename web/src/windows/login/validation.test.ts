import { afterEach, describe, expect, it, vi } from 'vitest';
import { refusalCode } from './errors';
import { digitsOf, emailError, passwordError, setCodePosition, usernameError } from './validation';

const realms = vi.hoisted(() => ({ count: vi.fn() }));
vi.mock('../../lib/bridge/commands', () => ({ realmsApi: { getTotalOnlinePlayerCount: realms.count } }));
import { pollPlayerCount } from './playerCount';

const appError = (message: string) => ({ code: 'api', message, errorId: null });

describe('refused sign-ins', () => {
  it.each([
    [appError('api error 1: invalid_credentials'), 'invalid_credentials'],
    [appError('api error 3: need_authenticator_code'), 'need_authenticator_code'],
    [appError('invalid input: missing_captcha'), 'missing_captcha'],
    // A transport failure is recognised by its prefix, whatever the client wrote after it.
    [appError('network: Could not resolve host: api.example.net'), 'network'],
    [appError('network: Failed sending data to the peer'), 'network'],
    [appError('error sending request for url (https://api.example.net/rpc)'), 'network'],
    [appError('internal: operation timed out after 30000 ms'), 'network'],
    [appError('api error 5: Connect to 127.0.0.1 was Refused'), 'network'],
    // A keyring that gave no answer in time; any other credential-store failure has no text of its own.
    [
      appError(
        'storage: credential store: cannot store the session token: the Secret Service did not answer within 120 s: keyring_timeout',
      ),
      'keyring_timeout',
    ],
    [
      appError(
        'storage: credential store: cannot store the session token: Cannot create an item in a locked collection',
      ),
      'unknown',
    ],
    // Codes without a text of their own, and what is not an error record at all.
    [appError('api error 77: brand_new_code'), 'unknown'],
    [appError('api error 9: constructor'), 'unknown'],
    [appError(''), 'unknown'],
    ['command login not found', 'unknown'],
    [null, 'unknown'],
  ])('%j gives %s', (reason, code) => {
    expect(refusalCode(reason)).toBe(code);
  });
});

describe('registration checks', () => {
  it.each([
    ['', null],
    ['player@example.com', null],
    ['player@example', 'email_invalid'],
    ['pla yer@example.com', 'email_invalid'],
    ['a@b@example.com', 'email_invalid'],
    ['new+alias@example.com', 'email_no_plus'],
    ['player@Hotmail.FR', 'email_domain_blocked'],
    ['player@sub.hotmail.fr', null], // exact domains only
  ])('e-mail %s', (email, code) => expect(emailError(email)).toBe(code));

  it.each([
    ['ab', 'username_too_short'],
    ['abc', null],
    ['abcdefghijkl', null],
    ['abcdefghijklm', 'username_too_long'],
    ['ab_c', 'username_format'],
    ['Ünï', 'username_format'],
  ])('username %s', (name, code) => expect(usernameError(name)).toBe(code));

  it.each([
    ['12345', 'password_too_short'],
    ['123456', null],
    ['1234567890123456', null],
    ['12345678901234567', 'password_too_long'],
  ])('password %s', (password, code) => expect(passwordError(password)).toBe(code));
});

describe('authenticator code', () => {
  it('keeps blanks for emptied boxes inside the code and drops trailing ones', () => {
    expect(setCodePosition('', 2, '7')).toBe('  7');
    expect(setCodePosition('123456', 2, '')).toBe('12 456');
    expect(setCodePosition('123', 2, '')).toBe('12');
    expect(digitsOf('code: 12-34-56 and 78')).toBe('123456');
    expect(digitsOf('no digits')).toBe('');
  });
});

describe('player count poll', () => {
  afterEach(() => vi.useRealTimers());

  it('waits 60 s below a thousand, 300 s from a thousand, 30 s after a failure, and stops', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    realms.count
      .mockResolvedValueOnce(999)
      .mockResolvedValueOnce(1000)
      .mockRejectedValueOnce(new Error('down'))
      .mockResolvedValue(0);
    const seen: number[] = [];
    const stop = pollPlayerCount((count) => seen.push(count));
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([999]);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(realms.count).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([999, 1000]);
    await vi.advanceTimersByTimeAsync(299_999);
    expect(realms.count).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1); // fails: the count stays
    expect(seen).toEqual([999, 1000]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen).toEqual([999, 1000, 0]);
    stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(realms.count).toHaveBeenCalledTimes(4);
  });
});
