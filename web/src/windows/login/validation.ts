// The registration form's own checks and the reduction of a refused sign-in or account creation to
// the code of its message.
import { recordMessage } from '../../lib/rejection';
import { blockedMailDomains } from './blockedDomains';

export const usernameLimits = { min: 3, max: 12 } as const;
export const passwordLimits = { min: 6, max: 16 } as const;
export const codeLength = 6;

const emailShape = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const usernameShape = /^[A-Za-z0-9]+$/;

// An empty field has no error; otherwise the first failing rule wins.
export function emailError(email: string): string | null {
  if (email === '') return null;
  if (!emailShape.test(email)) return 'email_invalid';
  if (email.includes('+')) return 'email_no_plus';
  const domain = email.slice(email.indexOf('@') + 1).toLowerCase();
  if (blockedMailDomains.has(domain)) return 'email_domain_blocked';
  return null;
}

export function usernameError(username: string): string | null {
  if (username === '') return null;
  if (username.length < usernameLimits.min) return 'username_too_short';
  if (username.length > usernameLimits.max) return 'username_too_long';
  if (!usernameShape.test(username)) return 'username_format';
  return null;
}

export function passwordError(password: string): string | null {
  if (password === '') return null;
  if (password.length < passwordLimits.min) return 'password_too_short';
  if (password.length > passwordLimits.max) return 'password_too_long';
  return null;
}

// Texts of the HTTP client and the system that mean the service could not be reached.
const networkPhrases = [
  /^error sending request/,
  /timed out/,
  /connection refused/,
  /connection reset/,
  /connection closed/,
  /connect.*refused/,
  /no route to host/,
  /dns/,
  /certificate/,
  /tls/,
];

// The back end's messages end with their code after the last ": " ("api error 1:
// invalid_credentials", "invalid input: missing_captcha"); a transport failure is "network: " and
// the client's text, whose tail ("Could not resolve host: api.example.net") is no code at all.
// A code without a text of its own shows the unknown-error text.
export function authErrorCode(reason: unknown, hasText: (code: string) => boolean): string {
  const message = recordMessage(reason);
  if (message === undefined) return 'unknown';
  if (message.startsWith('network: ')) return 'network';
  const cut = message.lastIndexOf(': ');
  const tail = (cut >= 0 ? message.slice(cut + 2) : message).replace(/^api error \d+: /, '');
  const lower = tail.toLowerCase();
  if (networkPhrases.some((phrase) => phrase.test(lower))) return 'network';
  if (tail === '' || !hasText(tail)) return 'unknown';
  return tail;
}

// The six code positions: setting one pads with blanks, trailing blanks are dropped.
export function setCodePosition(code: string, index: number, digit: string): string {
  const chars = code.padEnd(codeLength, ' ').split('');
  chars[index] = digit === '' ? ' ' : digit;
  return chars.join('').replace(/ +$/, '');
}

export function digitsOf(text: string): string {
  return text.replace(/\D/g, '').slice(0, codeLength);
}
