import { describe, expect, it } from 'vitest';
import { formatBytes, formatSpeed } from './format';
import { lookup, tables } from './i18n';

describe('formatBytes', () => {
  it.each([
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [0, '0 B'],
    [-5, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 ** 2, '1.0 MB'],
    [74_372_878, '70.9 MB'],
    [4_004_713_057, '3.7 GB'],
    [109_384_898_941, '101.9 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024.0 TB'],
  ])('%s → %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('unit words of each language', () => {
  const translator = (locale: keyof typeof tables) => (key: string) => lookup(tables[locale], key);
  it.each([
    ['en', '1.5 MB', '0 B', '2.0 KB/s'],
    ['fr', '1.5 Mo', '0 o', '2.0 ko/s'],
    ['ru', '1.5 МБ', '0 Б', '2.0 КБ/с'],
    ['es', '1.5 MB', '0 B', '2.0 KB/s'],
    ['pt', '1.5 MB', '0 B', '2.0 KB/s'],
  ] as const)('%s', (locale, size, nothing, speed) => {
    expect(formatBytes(1.5 * 1024 ** 2, translator(locale))).toBe(size);
    expect(formatBytes(0, translator(locale))).toBe(nothing);
    expect(formatSpeed(2048, translator(locale))).toBe(speed);
  });

  it('the install page stops at GB', () => {
    expect(formatBytes(1024 ** 4, translator('fr'), 3)).toBe('1024.0 Go');
  });
});
