// Addresses outside the launcher, built from the front end's deployment values.
import { buildValues } from '../buildValues';
import type { Locale } from './commands';
import { open } from './framework';

export const externalLinks = {
  website: buildValues.website,
  forums: buildValues.forums,
  discord: buildValues.discord,
};

// Section of the forum for technical support per locale; English goes to "us".
const technicalSupportSections: Record<string, string> = {
  fr: '/fr/index.php?/forum/72-assistance/',
  pt: '/pt/index.php?/forum/40-suporte-técnico/',
  ru: '/ru/index.php?/forum/52-техническая-поддержка/',
  es: '/es/index.php?/forum/57-soporte-técnico/',
};
const defaultTechnicalSupportSection = '/us/index.php?/forum/51-support/';

const site = (locale: Locale | string, path: string) => `${externalLinks.website}/${locale}${path}`;

export const shopUrl = (locale: Locale) => site(locale, '/shop');
export const forumUrl = (locale: Locale) => `${externalLinks.forums}/${locale}`;
export const chatInviteUrl = () => externalLinks.discord;
export const accountUrl = (locale: Locale) => site(locale, '/account/index');
export const supportUrl = (locale: Locale) => site(locale, '/support/index');
export const technicalSupportUrl = (locale: Locale) =>
  externalLinks.forums +
  (Object.prototype.hasOwnProperty.call(technicalSupportSections, locale)
    ? technicalSupportSections[locale]
    : defaultTechnicalSupportSection);
export const passwordResetUrl = (locale: Locale) => site(locale, '/welcome/password_forgotten');
export const changelogUrl = (key: string, locale: Locale) =>
  key === 'default' ? site(locale, '/news/dev') : site(locale, `/changelog/${key}`);
export const reportUrl = (locale: Locale) => site(locale, '/report/index');

// http and https only: anything else (javascript:, file:, the app's own scheme) never leaves.
export function isWebAddress(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    const { protocol } = new URL(url);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

// Opens an outside address in the desktop's browser; callers ignore a failure.
export const openExternal = (url: string): Promise<void> =>
  isWebAddress(url)
    ? open(url)
    : Promise.reject(new Error(`not an http or https address: ${String(url).slice(0, 80)}`));
