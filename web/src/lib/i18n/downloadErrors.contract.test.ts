// The download errors' texts against the back end's own table of codes, as its program prints it
// (VELKARUNE_DOWNLOAD_ERRORS names the program; CTest's web_download_error_contract sets it): a
// code without a text in one of the tables, a text whose placeholders differ from the code's
// parameters, or a text for a code the back end never sends fails here. (In web_vitest the same
// test is skipped: it has no program.)
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { locales, lookup, tables } from './index';
import { en } from './en';

interface BackEndError {
  code: string;
  params: string[];
}

// Parameters the pages show beside the text (the details line), never inside it.
const shownApart = ['raw'];

const placeholders = (text: string) => [...text.matchAll(/\{([a-z_]+)\}/g)].map((m) => m[1]).sort();

const program = process.env.VELKARUNE_DOWNLOAD_ERRORS;

describe.skipIf(!program)('the download error contract with the back end', () => {
  const table: BackEndError[] = program ? JSON.parse(execFileSync(program, { encoding: 'utf8' })) : [];

  it('the back end names each code once', () => {
    expect(table.length).toBeGreaterThan(0);
    expect(new Set(table.map((error) => error.code)).size).toBe(table.length);
  });

  it.each(locales)('%s has a text for every code, with the parameters the code carries', (locale) => {
    for (const error of table) {
      const key = `downloader.error.${error.code}`;
      const text = lookup(tables[locale], key);
      expect(text, `${locale}: no text for ${error.code}`).not.toBe(key);
      const expected = error.params.filter((param) => !shownApart.includes(param)).sort();
      expect(placeholders(text), `${locale}:${key}`).toEqual(expected);
    }
  });

  it('every text of a code is for a code the back end sends', () => {
    const texts = Object.keys(en.downloader.error).filter((name) => name !== '_fallback');
    expect(texts.sort()).toEqual(table.map((error) => error.code).sort());
  });
});
