import { describe, expect, it } from 'vitest';
import { locales, lookup, tables } from '../../src/lib/i18n';
import { fixedEnglishTexts } from './fixed-english-texts';

describe("the product's fixed English texts", () => {
  it.each(Object.entries(fixedEnglishTexts))('%s', (key, text) => {
    expect(lookup(tables.en, key)).toBe(text);
  });

  // Windows-only wordings have their Linux forms in every language.
  it.each(locales)('%s names no Windows facility', (locale) => {
    const texts: string[] = [];
    (function walk(node: object) {
      for (const value of Object.values(node)) typeof value === 'string' ? texts.push(value) : walk(value);
    })(tables[locale]);
    for (const text of texts) expect(text).not.toMatch(/Windows|Explorer|AppLocker|C:\\|\.exe\b/i);
  });
});
