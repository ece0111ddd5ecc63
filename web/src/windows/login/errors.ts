// Texts of the login page's error codes.
import { fillPlaceholders, type Translator } from '../../lib/i18n';
import { en } from '../../lib/i18n/en';
import { authErrorCode, passwordLimits, usernameLimits } from './validation';

// Every table has the same keys, so the English one says which codes have a text.
const hasText = (code: string) => Object.prototype.hasOwnProperty.call(en.auth.errors, code);

// The code of a refused sign-in or account creation.
export const refusalCode = (reason: unknown) => authErrorCode(reason, hasText);

const limitsOf: Record<string, { min: number; max: number }> = {
  username_too_short: usernameLimits,
  username_too_long: usernameLimits,
  password_too_short: passwordLimits,
  password_too_long: passwordLimits,
};

export function errorText(code: string, tr: Translator): string {
  const text = tr(`auth.errors.${code}`);
  const limits = Object.prototype.hasOwnProperty.call(limitsOf, code) ? limitsOf[code] : undefined;
  return limits ? fillPlaceholders(text, limits) : text;
}

// The form's own refusal before anything is sent: a required field empty, then no CAPTCHA token.
export function submitProblem(filled: boolean, token: string | null): string | null {
  if (!filled) return 'missing_fields';
  if (!token) return 'missing_captcha';
  return null;
}
