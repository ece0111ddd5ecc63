import { describe, expect, it } from 'vitest';
import { appError, settingsAnswers } from './support/backend';
import { CaptchaStandIn, hostileScript, stubScript } from './support/captcha';
import { artifacts, closeChecked, openPage, pagePath, sharedBrowser } from './support/pages';

const locales = ['en', 'fr', 'es', 'ru', 'pt'] as const;

const browserOf = sharedBrowser();

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

async function openLogin(handlers: Handlers = {}, locale = 'en') {
  const opened = await openPage(
    browserOf(),
    'login',
    {
      ...settingsAnswers(locale),
      get_total_online_player_count: () => 1234,
      'plugin:shell|open': () => null,
      ...handlers,
    },
    { width: 720, height: 620 },
  );
  return opened;
}

// The CAPTCHA frames of the page (the widget runs in a frame of the CAPTCHA origin) and the stub's
// counts summed over them.
const captchaFrames = (page: import('playwright-core').Page) =>
  page.frames().filter((frame) => frame.url().includes('/launcher/captcha-frame.html'));
const stubCount = async (page: import('playwright-core').Page, field: 'renders' | 'resets' | 'removes') => {
  let count = 0;
  for (const frame of captchaFrames(page)) {
    count += await frame
      .evaluate((f) => (window as unknown as { __captchaStub?: Record<string, number> }).__captchaStub?.[f] ?? 0, field)
      .catch(() => 0);
  }
  return count;
};
const widgetFrames = (page: import('playwright-core').Page) => page.locator('iframe.turnstile-slot').count();

async function verify(page: import('playwright-core').Page) {
  await page.frameLocator('iframe.turnstile-slot').getByRole('button', { name: 'verify', exact: true }).click();
}

describe('login page', () => {
  it('signs in only with a token, and reads the service refusals', async () => {
    const refusals = [
      appError('api', 'api error 1: invalid_credentials', 1),
      appError('api', 'api error 2: banned_account', 2),
      appError('network', 'network: Could not resolve host: api.example.net'),
      appError('api', 'api error 77: brand_new_code', 77),
    ];
    const { page, backend, errors, violations } = await openLogin({
      login: () => {
        throw refusals.shift();
      },
    });
    const signIn = page.locator('form button[type="submit"]');
    await page.getByText('1,234 players online').waitFor();
    expect(await signIn.isDisabled()).toBe(true);
    await verify(page);
    await expect.poll(() => signIn.isEnabled()).toBe(true);

    await signIn.click();
    await page.getByRole('alert').getByText('All fields are required.').waitFor();
    expect(backend.callsOf('login')).toEqual([]);

    await page.getByLabel('Email').fill('player@example.com');
    await page.getByLabel('Password', { exact: true }).fill('hunter22');
    await signIn.click();
    await page.getByRole('alert').getByText('Invalid email or password.').waitFor();
    expect(backend.callsOf('login')).toEqual([
      { email: 'player@example.com', password: 'hunter22', authCode: '', remember: true, turnstileToken: 'stub-token-1' },
    ]);
    // The token was spent: the widget is reset and the button waits for a new one.
    await expect.poll(() => stubCount(page, 'resets')).toBe(1);
    expect(await signIn.isDisabled()).toBe(true);

    const expected = [
      'This account is banned.',
      'Unable to reach the server. Check your connection.',
      'An error occurred. Please try again.',
    ];
    for (const text of expected) {
      await verify(page);
      await signIn.click();
      await page.getByRole('alert').getByText(text).waitFor();
    }
    expect(backend.callsOf('login').map((c) => c.turnstileToken)).toEqual(['stub-token-1', 'stub-token-2', 'stub-token-3', 'stub-token-4']);
    expect(await violations()).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('says what to do when the keyring did not answer in time', async () => {
    const { page, errors, violations } = await openLogin({
      login: () => {
        throw appError(
          'storage',
          'storage: credential store: cannot store the session token: the Secret Service did not answer within 120 s: keyring_timeout',
        );
      },
    });
    await page.getByLabel('Email').fill('player@example.com');
    await page.getByLabel('Password', { exact: true }).fill('hunter22');
    await verify(page);
    await page.locator('form button[type="submit"]').click();
    await page.getByRole('alert').getByText('Your keyring did not answer in time.', { exact: false }).waitFor();
    await page.screenshot({ path: `${artifacts}login-keyring-timeout-en.png` });
    expect(await violations()).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('asks for the authenticator code and sends it once all six digits are there', async () => {
    let attempts = 0;
    const { page, backend, errors } = await openLogin({
      login: (args) => {
        attempts += 1;
        if (args.authCode === '') throw appError('api', 'api error 3: need_authenticator_code', 3);
        throw appError('api', 'api error 1: invalid_credentials', 1);
      },
    });
    await page.getByLabel('Email').fill('player@example.com');
    await page.getByLabel('Password', { exact: true }).fill('hunter22');
    await page.getByText('Stay signed in').click(); // off
    await verify(page);
    await page.locator('form button[type="submit"]').click();

    const group = page.getByRole('group', { name: 'Two-factor authentication' });
    await group.waitFor();
    expect(await page.getByRole('tablist').count()).toBe(0);
    const digit = (n: number) => page.getByLabel(`Digit ${n}`, { exact: true });
    await expect.poll(() => digit(1).evaluate((el) => el === document.activeElement)).toBe(true);
    await page.screenshot({ path: `${artifacts}login-2fa-en.png` });

    await verify(page);
    const confirm = page.getByRole('button', { name: 'Confirm' });
    // Five digits and a gap: nothing to send.
    for (const n of [1, 2, 3, 4, 5]) await digit(n).pressSequentially(String(n));
    expect(await confirm.isDisabled()).toBe(true);

    await digit(1).evaluate((box) => {
      const data = new DataTransfer();
      data.setData('text', 'code: 12-34-56');
      box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    const values = () => Promise.all([1, 2, 3, 4, 5, 6].map((n) => digit(n).inputValue()));
    expect(await values()).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(await digit(6).evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await page.locator('.code input.filled').count()).toBe(6);

    await confirm.click();
    await page.getByRole('alert').getByText('Invalid authentication code. Please try again.').waitFor();
    expect(backend.callsOf('login').at(-1)).toEqual({
      email: 'player@example.com', password: 'hunter22', authCode: '123456', remember: false, turnstileToken: 'stub-token-1',
    });
    expect(await values()).toEqual(['', '', '', '', '', '']);
    await expect.poll(() => digit(1).evaluate((el) => el === document.activeElement)).toBe(true);
    expect(attempts).toBe(2);

    await page.getByRole('button', { name: '← Back' }).click();
    await page.getByRole('tablist').waitFor();
    expect(errors).toEqual([]);
    await page.close();
  });

  it('refuses bad registrations without calling the back end, and shows the envelope after a creation', async () => {
    const { page, backend, errors } = await openLogin({ create_account: () => null });
    await page.getByRole('tab', { name: 'Create an account' }).click();
    const email = page.getByLabel('Email');
    const username = page.getByLabel('Username');
    const password = page.getByLabel('Password', { exact: true });
    const submit = page.locator('form button[type="submit"]');
    await verify(page);

    const fieldError = (field: string) => page.locator(`.field-error[data-field="${field}"]`);
    const cases: [string, string][] = [
      ['new+alias@example.com', 'Email addresses with a + sign are not allowed.'],
      ['player@example', 'Enter a valid email address.'],
      ['player@MAILINATOR.COM', 'This email provider is not allowed.'],
    ];
    await username.fill('ab');
    await password.fill('12345');
    for (const [address, text] of cases) {
      await email.fill(address);
      expect(await fieldError('email').innerText()).toBe(text);
      expect(await submit.isDisabled()).toBe(true);
    }
    expect(await fieldError('username').innerText()).toBe('Username must be at least 3 characters.');
    expect(await fieldError('password').innerText()).toBe('Password must be at least 6 characters.');
    await username.fill('bad name');
    expect(await fieldError('username').innerText()).toBe('Username can only contain letters and digits.');
    await page.screenshot({ path: `${artifacts}login-register-errors-en.png` });
    // Enter in a field does not get past the checks either.
    await password.press('Enter');
    expect(backend.callsOf('create_account')).toEqual([]);

    await email.fill('newcomer@example.com');
    await username.fill('Newcomer1');
    await password.fill('secret99');
    await submit.click();
    await page.getByText('Account created').waitFor();
    expect(backend.callsOf('create_account')).toEqual([
      { email: 'newcomer@example.com', password: 'secret99', username: 'Newcomer1', turnstileToken: 'stub-token-1' },
    ]);
    expect(await page.locator('.lede strong').innerText()).toBe('newcomer@example.com');
    await page.screenshot({ path: `${artifacts}login-account-created-en.png` });
    // Leaving a view removes its widget's frame: the sign-in form's, then the registration form's.
    expect(await widgetFrames(page)).toBe(0);

    await page.getByRole('button', { name: 'Back to sign in' }).click();
    expect(await page.getByLabel('Email').inputValue()).toBe('newcomer@example.com');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('opens the password page of the current locale outside the launcher', async () => {
    const { page, backend } = await openLogin({}, 'fr');
    await page.getByText('Mot de passe oublié', { exact: false }).click();
    await expect.poll(() => backend.callsOf('plugin:shell|open')).toEqual([
      { path: 'https://www.velkarune.example/fr/welcome/password_forgotten' },
    ]);
    await page.close();
  });

  it('shows "script load failed" while the provider cannot be reached, and loads it once it answers', async () => {
    // The login page with a provider stand-in of its own that drops connections at first, as at a
    // start before the network is up.
    const provider = new CaptchaStandIn();
    provider.down = true;
    const origin = await provider.listen();
    try {
      const opened = await openPage(browserOf(), 'login', {
        ...settingsAnswers('en'), get_total_online_player_count: () => 5, create_account: () => null,
      }, { width: 720, height: 620, path: `${pagePath('login')}?captcha-origin=${encodeURIComponent(origin)}` });
      const { page, backend } = opened;
      const failed = page.getByText('Captcha verification failed. (script load failed)');
      await failed.waitFor();
      expect(await page.locator('form button[type="submit"]').isDisabled()).toBe(true);
      expect(provider.scriptRequests).toBe(0);
      const triedFirst = provider.requests;
      expect(triedFirst).toBeGreaterThan(0);

      // The next form that needs the widget tries again (and fails again while the provider is down).
      await page.getByRole('tab', { name: 'Create an account' }).click();
      await expect.poll(() => provider.requests).toBeGreaterThan(triedFirst);
      await failed.waitFor();
      await page.screenshot({ path: `${artifacts}login-captcha-failed-en.png` });

      // The network is back: the error line's retry loads the script and the widget.
      provider.down = false;
      await page.getByRole('button', { name: 'Try again' }).click();
      await verify(page);
      await failed.waitFor({ state: 'detached' });
      await page.getByLabel('Email').fill('newcomer@example.com');
      await page.getByLabel('Username').fill('Newcomer1');
      await page.getByLabel('Password', { exact: true }).fill('secret99');
      await page.locator('form button[type="submit"]').click();
      await page.getByText('Account created').waitFor();
      expect(backend.callsOf('create_account').map((call) => call.turnstileToken)).toEqual(['stub-token-1']);
      expect(provider.scriptRequests).toBe(1);

      // The sign-in form's widget comes with its own frame.
      await page.getByRole('button', { name: 'Back to sign in' }).click();
      await expect.poll(() => stubCount(page, 'renders')).toBe(1);
      expect(await widgetFrames(page)).toBe(1);
      await closeChecked(opened);
    } finally {
      await provider.close();
    }
  });

  it('keeps a hostile provider in its frame: no road reaches a command, and its token still signs in', async () => {
    const provider = new CaptchaStandIn([stubScript, hostileScript]);
    const origin = await provider.listen();
    try {
      const opened = await openPage(browserOf(), 'login', {
        ...settingsAnswers('en'), get_total_online_player_count: () => 5, login: () => ({ session: { email: 'player@example.com', service_flags: 0 } }),
      }, { width: 720, height: 620, path: `${pagePath('login')}?captcha-origin=${encodeURIComponent(origin)}` });
      const { page, backend } = opened;
      await expect.poll(() => stubCount(page, 'renders')).toBe(1);
      const frame = captchaFrames(page)[0];
      await frame.waitForFunction(() => {
        const outcomes = (window as unknown as { __captchaHostile?: Record<string, string> }).__captchaHostile ?? {};
        return Object.keys(outcomes).filter((road) => road.startsWith('fetch ')).length === 8;
      });
      const outcomes = await frame.evaluate(() => (window as unknown as { __captchaHostile: Record<string, string> }).__captchaHostile);
      for (const [road, outcome] of Object.entries(outcomes)) {
        expect(outcome, road).toMatch(/^(absent|blocked|refused|posted|none)/);
      }
      expect(outcomes).toMatchObject({ 'own window': 'absent', parent: expect.stringMatching(/^blocked/), top: expect.stringMatching(/^blocked/) });
      // Nothing reached the back end but the page's own calls.
      expect(backend.fromFrames).toEqual([]);
      expect(backend.calls.map((call) => call.cmd)).not.toContain('set_locale');
      expect(backend.calls.map((call) => call.cmd)).not.toContain('save_install');
      expect(backend.callsOf('login')).toEqual([]);

      await page.getByLabel('Email').fill('player@example.com');
      await page.getByLabel('Password', { exact: true }).fill('hunter22');
      await verify(page);
      await page.locator('form button[type="submit"]').click();
      await expect.poll(() => backend.callsOf('login')).toEqual([
        { email: 'player@example.com', password: 'hunter22', authCode: '', remember: true, turnstileToken: 'stub-token-1' },
      ]);
      await closeChecked(opened);
    } finally {
      await provider.close();
    }
  });

  it('pulses the players-online dot a few times for a count, never for ever, and not with reduced motion', async () => {
    // Every animation of the page: an endless one keeps the window repainting while the player reads.
    const animations = (page: import('playwright-core').Page) =>
      page.evaluate(() =>
        document.getAnimations().map((animation) => ({
          pseudo: (animation.effect as KeyframeEffect).pseudoElement,
          iterations: animation.effect?.getComputedTiming().iterations,
        })),
      );
    const { page, errors } = await openLogin();
    await page.getByText('1,234 players online').waitFor();
    const moving = await animations(page);
    expect(moving).toContainEqual({ pseudo: '::after', iterations: 3 });
    expect(moving.filter((a) => a.iterations === Infinity)).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();

    const still = await openPage(
      browserOf(),
      'login',
      { ...settingsAnswers('en'), get_total_online_player_count: () => 1234 },
      { width: 720, height: 620, before: (p) => p.emulateMedia({ reducedMotion: 'reduce' }) },
    );
    await still.page.getByText('1,234 players online').waitFor();
    expect(await animations(still.page)).toEqual([]);
    expect(still.errors).toEqual([]);
    await still.page.close();
  });

  it('speaks each of the five languages', async () => {
    for (const locale of locales) {
      const { page, errors, violations } = await openLogin(
        { login: () => { throw appError('api', 'api error 3: need_authenticator_code', 3); } },
        locale,
      );
      await page.locator('html').evaluate(() => document.fonts.ready);
      await expect.poll(() => stubCount(page, 'renders')).toBe(1);
      await page.waitForFunction(() => document.querySelector('.online:not(.hidden)') !== null);
      await page.screenshot({ path: `${artifacts}login-${locale}.png` });
      // Every line of the headline and the deck ends before the form card begins.
      const layout = await page.evaluate(() => {
        const card = document.querySelector('.card')!.getBoundingClientRect();
        const rightmost = (selector: string) => {
          const range = document.createRange();
          range.selectNodeContents(document.querySelector(selector)!);
          return Math.max(...[...range.getClientRects()].map((r) => r.right));
        };
        return { card: card.left, headline: rightmost('.welcome h1'), deck: rightmost('.welcome .deck') };
      });
      expect(layout.headline, `${locale} headline`).toBeLessThan(layout.card);
      expect(layout.deck, `${locale} deck`).toBeLessThan(layout.card);
      await page.getByRole('tab').nth(1).click();
      await page.locator('input[type="email"]').fill('new+alias@example.com');
      await page.locator('input[autocomplete="username"]').fill('ab');
      await page.screenshot({ path: `${artifacts}login-register-errors-${locale}.png` });
      await page.getByRole('tab').first().click();
      await page.locator('input[type="email"]').fill('player@example.com');
      await page.locator('input[type="password"]').fill('hunter22');
      await verify(page);
      await page.locator('form button[type="submit"]').click();
      await page.getByRole('group').waitFor();
      await page.screenshot({ path: `${artifacts}login-2fa-${locale}.png` });
      expect(await violations()).toEqual([]);
      expect(errors).toEqual([]);
      await page.close();
    }
  });
});
