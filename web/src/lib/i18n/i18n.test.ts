import { get } from 'svelte/store';
import { afterEach, describe, expect, it } from 'vitest';
import {
  currentLocale,
  downloadErrorRaw,
  fillCount,
  fillPlaceholders,
  formatDownloadError,
  gameLanguageKey,
  localeNames,
  locales,
  lookup,
  parseDownloadError,
  pluralForms,
  startRefusalText,
  t,
  tables,
  translate,
} from './index';
import { en } from './en';

function flatten(node: object, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(node)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else for (const [k, v] of flatten(value, key)) out.set(k, v);
  }
  return out;
}
// The keys written out in the pages' calls of t, $t and translate, with a file naming each.
const pageSources = import.meta.glob<string>(['../../**/*.svelte', '../../**/*.ts', '!../../**/*.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
function keysNamedByPages(): Map<string, string> {
  const named = new Map<string, string>();
  for (const [file, text] of Object.entries(pageSources)) {
    for (const [, key] of text.matchAll(/(?:\$t|\btranslate|\bt)\(\s*'([a-z_]+(?:\.[A-Za-z0-9_]+)+)'/g))
      named.set(key, file);
  }
  return named;
}
const tokens = (text: string) => (text.match(/\{[a-z]+\}/g) ?? []).sort();
// A text's forms: each plural form of a counted text, else the text itself.
const forms = (text: string) => [...(pluralForms(text)?.values() ?? [text])];

afterEach(() => currentLocale.set('en'));

describe('translation tables', () => {
  const english = flatten(en);

  // English is the reference the other tables are held to (below): a key the pages name by its
  // literal text must be there, so a text removed or renamed on one side only fails here.
  it('English holds every key the pages name', () => {
    const named = keysNamedByPages();
    expect(named.size).toBeGreaterThan(0);
    const missing = [...named].filter(([key]) => !english.has(key)).map(([key, file]) => `${key} (${file})`);
    expect(missing).toEqual([]);
    for (const section of Object.values(en)) expect(Object.keys(section).length).toBeGreaterThan(0);
  });

  it.each(locales.filter((l) => l !== 'en'))('%s has the same keys, sections in order and placeholders', (locale) => {
    const table = flatten(tables[locale]);
    expect([...table.keys()].sort()).toEqual([...english.keys()].sort());
    expect(Object.keys(tables[locale])).toEqual(Object.keys(en));
    for (const [key, text] of english) {
      for (const form of forms(table.get(key)!)) expect(tokens(form), `${locale}:${key}`).toEqual(tokens(text));
    }
  });

  it.each(locales)('%s: every text is non-empty, has each token at most once, and no markup', (locale) => {
    for (const [key, text] of flatten(tables[locale])) {
      for (const form of forms(text)) {
        expect(form.trim(), `${locale}:${key}`).not.toBe('');
        const found = tokens(form);
        expect(new Set(found).size, `${locale}:${key}`).toBe(found.length);
        expect(form, `${locale}:${key}`).not.toMatch(/<[a-z/]/i);
      }
    }
  });

  const productKeys = [
    'close_confirm.title',
    'close_confirm.body',
    'settings.support.intro',
    'settings.support.privacy_note',
    'auth.login_title',
    'install.cloud_sync_use_default',
    'migration.title',
    'migration.body',
    'downloader.error.sidecar_missing',
  ];
  it.each(locales)('%s keeps the product name where the English has it', (locale) => {
    for (const key of productKeys) expect(lookup(tables[locale], key), `${locale}:${key}`).toContain('Velkarune');
  });

  it('names the locales natively', () => {
    expect(locales.map((l) => localeNames[l])).toEqual(['English', 'Français', 'Español', 'Русский', 'Português']);
  });
});

describe('lookup', () => {
  it.each([
    ['settings.saved', 'Saved'],
    ['settings.changelog.retry', 'Retry'],
    ['settings.changelog', 'settings.changelog'], // a section
    ['settings..saved', 'settings..saved'], // an empty part
    ['nosuch.key', 'nosuch.key'],
    ['settings.saved.more', 'settings.saved.more'],
    ['auth.errors.constructor', 'auth.errors.constructor'], // own properties only
    ['auth.errors.__proto__', 'auth.errors.__proto__'],
    ['toString', 'toString'],
    ['', ''],
  ])('%s → %s', (key, text) => {
    expect(translate(key)).toBe(text);
  });

  it('a locale without a table ("de") gives the English texts', () => {
    currentLocale.set('de');
    expect(translate('game.play')).toBe('Play');
    expect(get(t)('downloader.status_paused')).toBe('Paused');
    currentLocale.set('constructor');
    expect(translate('game.play')).toBe('Play');
  });

  it('t follows currentLocale', () => {
    const seen: string[] = [];
    const stop = t.subscribe((tr) => seen.push(tr('game.play')));
    currentLocale.set('fr');
    currentLocale.set('ru');
    stop();
    expect(seen).toEqual(['Play', 'Jouer', 'Играть']);
  });
});

describe('counted texts', () => {
  it.each([
    ['es', 1, '1 juego importado. La migración a la v2 se ha completado.'],
    ['es', 3, '3 juegos importados. La migración a la v2 se ha completado.'],
    ['fr', 1, '1 jeu importé. La migration vers la v2 est terminée.'],
    ['fr', 0, '0 jeu importé. La migration vers la v2 est terminée.'],
    ['fr', 2, '2 jeux importés. La migration vers la v2 est terminée.'],
    ['pt', 1, '1 jogo importado. A migração para a v2 foi concluída.'],
    ['pt', 5, '5 jogos importados. A migração para a v2 foi concluída.'],
    // The English text is the one given, for every count; Russian avoids the count's form.
    ['en', 1, '1 games imported. Migration to v2 is complete.'],
    ['ru', 21, 'Импортировано игр: 21. Переход на v2 завершён.'],
  ])('%s, %i: the form of the language', (locale, n, text) => {
    expect(fillCount(lookup(tables[locale as keyof typeof tables], 'migration.complete_body'), n, locale)).toBe(text);
  });

  it('no counted text keeps a "(s)" or "(x)" form', () => {
    for (const locale of locales.filter((l) => l !== 'en')) {
      for (const [key, text] of flatten(tables[locale])) expect(text, `${locale}:${key}`).not.toMatch(/\((s|x)\)/);
    }
  });

  it('Spanish: the button counts one game in the singular', () => {
    expect(fillCount(lookup(tables.es, 'migration.migrate_action_n'), 1, 'es')).toBe('Migrar 1 juego a la v2');
    expect(fillCount(lookup(tables.es, 'migration.migrate_action_n'), 2, 'es')).toBe('Migrar 2 juegos a la v2');
  });
});

describe('placeholders', () => {
  it('replaces the first occurrence; unknown tokens and unused values change nothing', () => {
    expect(fillPlaceholders('Season {n}', { n: 2 })).toBe('Season 2');
    expect(fillPlaceholders('{n} and {n}', { n: 1 })).toBe('1 and {n}');
    expect(fillPlaceholders('Content {v}', { n: 3 })).toBe('Content {v}');
    expect(fillPlaceholders('x {min}', { min: '$&' })).toBe('x $&');
  });
});

describe('download errors', () => {
  it('parses the code and parameters; a later parameter wins; pieces without a name are skipped', () => {
    const parsed = parseDownloadError('download.error.checksum|raw=a=b|x|=y|raw2=|raw=c');
    expect(parsed?.key).toBe('downloader.error.checksum');
    expect([...parsed!.params]).toEqual([
      ['raw', 'c'],
      ['raw2', ''],
    ]);
    expect(parseDownloadError('cancelled')).toBeUndefined();
    expect(parseDownloadError(undefined)).toBeUndefined();
  });

  it.each([
    ['download.error.checksum|raw=a=b|x|=y', en.downloader.error.checksum, 'a=b'],
    ['download.error.port_in_use|port=16800', en.downloader.error.port_in_use.replace('{port}', '16800'), undefined],
    ['download.error.brand_new|raw=oops', 'Download failed. Please try again.', 'oops'],
    ['cancelled', 'cancelled', undefined],
    ['', '', undefined],
  ])('%s', (text, shown, raw) => {
    expect(formatDownloadError(text)).toBe(shown);
    expect(downloadErrorRaw(text)).toBe(raw);
  });

  it('shows the given text when neither the code nor the fallback has a text', () => {
    const bare = (key: string) => key;
    expect(formatDownloadError('download.error.brand_new|raw=oops', bare)).toBe('download.error.brand_new|raw=oops');
  });

  it('replaces every occurrence of a parameter token', () => {
    const tr = () => '{port} / {port}';
    expect(formatDownloadError('download.error.port_in_use|port=1', tr)).toBe('1 / 1');
  });

  it('uses the current locale', () => {
    currentLocale.set('ru');
    expect(formatDownloadError('download.error.disk_full')).toBe(tables.ru.downloader.error.disk_full);
  });
});

describe('single-download rule', () => {
  it.each([
    [
      { code: 'invalid_input', message: 'invalid input: another:7', errorId: null },
      'Only one download at a time. Pause or cancel "#7" first.',
    ],
    ['invalid input: another:12', 'Only one download at a time. Pause or cancel "#12" first.'],
    [{ code: 'storage', message: 'disk is read-only', errorId: null }, 'disk is read-only'],
    [{ code: 'storage', message: '', errorId: null }, 'fallback'],
    ['another:', 'another:'],
    [undefined, 'fallback'],
  ])('%j', (reason, shown) => {
    expect(startRefusalText(reason, 'fallback')).toBe(shown);
  });

  // The back end's refusals when the download agent cannot start, as start_install answers them.
  it.each(locales)('%s: a refused agent start shows the translated download error with its parameters', (locale) => {
    currentLocale.set(locale);
    const texts = tables[locale].downloader.error;
    const refusal = (message: string) => ({ code: 'internal', message, errorId: null });
    expect(startRefusalText(refusal('internal: download.error.sidecar_missing'), 'fallback')).toBe(
      texts.sidecar_missing,
    );
    expect(startRefusalText(refusal('internal: download.error.sidecar_blocked'), 'fallback')).toBe(
      texts.sidecar_blocked,
    );
    const port = startRefusalText(refusal('internal: download.error.port_in_use|port=16800'), 'fallback');
    expect(port).toBe(texts.port_in_use.replace('{port}', '16800'));
    expect(port).toContain('16800');
    // A plain-text rejection, and a code without a text of its own.
    expect(startRefusalText('download.error.port_in_use|port=6800', 'fallback')).toBe(
      texts.port_in_use.replace('{port}', '6800'),
    );
    expect(startRefusalText(refusal('internal: download.error.brand_new'), 'fallback')).toBe(texts._fallback);
    // A text that only mentions a key later on is not one.
    expect(startRefusalText(refusal('internal: sidecar(aria2c): download.error.x'), 'fallback')).toBe(
      'internal: sidecar(aria2c): download.error.x',
    );
  });
});

describe('game language labels', () => {
  it.each([
    ['enUS', 'language.lang_en', 'English'],
    ['esMX', 'language.lang_es_mx', 'Spanish (Mexico)'],
    ['ptBR', 'language.lang_pt_br', 'Portuguese (Brazil)'],
    ['enGB', 'enGB', 'enGB'],
    ['constructor', 'constructor', 'constructor'],
  ])('%s', (code, key, text) => {
    expect(gameLanguageKey(code)).toBe(key);
    expect(translate(gameLanguageKey(code))).toBe(text);
  });
});
