// Translations: the five tables, the current locale and the lookup by dotted key.
import { derived, get, writable } from 'svelte/store';
import type { Locale } from '../bridge/commands';
import { rejectionMessage } from '../rejection';
import { en, type TranslationTable } from './en';
import { es } from './es';
import { fr } from './fr';
import { pt } from './pt';
import { ru } from './ru';

export type { TranslationTable };
export type Translator = (key: string) => string;

export const locales: readonly Locale[] = ['en', 'fr', 'es', 'ru', 'pt'];

export const tables: Readonly<Record<Locale, TranslationTable>> = { en, fr, es, ru, pt };

// Shown in the locale pickers, never translated.
export const localeNames: Readonly<Record<Locale, string>> = {
  en: 'English',
  fr: 'Français',
  es: 'Español',
  ru: 'Русский',
  pt: 'Português',
};

const hasOwn = (object: object, key: string) => Object.prototype.hasOwnProperty.call(object, key);

// Walks own properties only, so a code from the service such as "constructor"
// or "__proto__" comes back as the key text instead of an inherited member.
export function lookup(table: unknown, key: string): string {
  let node: unknown = table;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object' || !hasOwn(node, part)) return key;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string' ? node : key;
}

export function tableFor(locale: string): TranslationTable {
  return hasOwn(tables, locale) ? tables[locale as Locale] : en;
}

export const currentLocale = writable<string>('en');

export const t = derived(currentLocale, (locale): Translator => {
  const table = tableFor(locale);
  return (key: string) => lookup(table, key);
});

// The same lookup for a text taken once (a toast, a title set in a handler).
export function translate(key: string): string {
  return lookup(tableFor(get(currentLocale)), key);
}

// Replaces the first "{name}" of each given name; tokens without a value and
// values without a token change nothing.
export function fillPlaceholders(text: string, values: Record<string, string | number>): string {
  let result = text;
  for (const [name, value] of Object.entries(values)) {
    result = result.replace(`{${name}}`, () => String(value));
  }
  return result;
}

// A text that depends on a count holds one form per plural category of its language, each
// "category:text", between "|" ("one:{n} juego importado|other:{n} juegos importados"); a text
// without forms serves every count (the English texts, written as given).
export function pluralForms(text: string): Map<string, string> | undefined {
  if (!text.startsWith('one:') && !text.startsWith('other:')) return undefined;
  const forms = new Map<string, string>();
  for (const piece of text.split('|')) {
    const colon = piece.indexOf(':');
    forms.set(piece.slice(0, colon), piece.slice(colon + 1));
  }
  return forms;
}

// The text for count n by the locale's plural rules, with {n} filled in.
export function fillCount(text: string, n: number, locale: string = get(currentLocale)): string {
  const forms = pluralForms(text);
  const chosen = forms ? (forms.get(new Intl.PluralRules(locale).select(n)) ?? forms.get('other') ?? text) : text;
  return fillPlaceholders(chosen, { n });
}

// Game-client language codes of the catalogue and the keys of their labels.
const gameLanguageKeys: Readonly<Record<string, string>> = {
  enUS: 'language.lang_en',
  frFR: 'language.lang_fr',
  deDE: 'language.lang_de',
  esES: 'language.lang_es',
  esMX: 'language.lang_es_mx',
  itIT: 'language.lang_it',
  koKR: 'language.lang_ko',
  zhCN: 'language.lang_zh_cn',
  zhTW: 'language.lang_zh_tw',
  ruRU: 'language.lang_ru',
  ptBR: 'language.lang_pt_br',
};

export function gameLanguageKey(code: string): string {
  return hasOwn(gameLanguageKeys, code) ? gameLanguageKeys[code] : code;
}

// --- Download errors: "download.error." + code, then "|name=value" parameters ---

const downloadErrorPrefix = 'download.error.';

export interface ParsedDownloadError {
  key: string;
  params: Map<string, string>;
}

export function parseDownloadError(text: string | null | undefined): ParsedDownloadError | undefined {
  if (typeof text !== 'string' || !text.startsWith(downloadErrorPrefix)) return undefined;
  const [head, ...pieces] = text.split('|');
  const params = new Map<string, string>();
  for (const piece of pieces) {
    const eq = piece.indexOf('=');
    if (eq < 1) continue; // no "=", or a piece that starts with it
    params.set(piece.slice(0, eq), piece.slice(eq + 1));
  }
  return { key: `downloader.error.${head.slice(downloadErrorPrefix.length)}`, params };
}

export function formatDownloadError(text: string | null | undefined, translator: Translator = translate): string {
  if (!text) return '';
  const parsed = parseDownloadError(text);
  if (!parsed) return text;
  let message = translator(parsed.key);
  if (message === parsed.key) {
    const fallbackKey = 'downloader.error._fallback';
    message = translator(fallbackKey);
    if (message === fallbackKey) return text;
  }
  for (const [name, value] of parsed.params) {
    message = message.split(`{${name}}`).join(value);
  }
  return message;
}

export function downloadErrorRaw(text: string | null | undefined): string | undefined {
  return parseDownloadError(text)?.params.get('raw');
}

// --- Refused start of a download while another game downloads ---

// The game id named by "another:<digits>" in a refusal, if any.
export function otherDownloadGameId(message: string): string | undefined {
  return /another:(\d+)/.exec(message)?.[1];
}

// The download error text of a refusal: the message itself, or what follows the error's kind
// ("internal: download.error.port_in_use|port=16800" when the download agent cannot start).
function refusalDownloadError(message: string): string | undefined {
  return /^(?:[a-z][a-z ]*: )?(download\.error\.[\s\S]*)$/.exec(message)?.[1];
}

// What the install page, the PTR install and the update chain show for a refused start.
export function startRefusalText(reason: unknown, fallback: string, translator: Translator = translate): string {
  const message = rejectionMessage(reason);
  const other = otherDownloadGameId(message);
  if (other !== undefined) {
    return fillPlaceholders(translator('downloader.single_download_policy'), { game: `#${other}` });
  }
  const downloadError = refusalDownloadError(message);
  if (downloadError !== undefined) return formatDownloadError(downloadError, translator);
  return message || fallback;
}
