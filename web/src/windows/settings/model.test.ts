import { describe, expect, it } from 'vitest';
import type { GameInstall } from '../../lib/bridge/commands';
import type { GameCatalogEntry } from '../../lib/games';
import {
  canonicalPath,
  digitsOnly,
  executableInFolder,
  fileNameOf,
  formatReleaseDate,
  gameItems,
  speedFromText,
} from './model';

const game = (id: number, name: string, ptrName?: string) =>
  ({
    id,
    name,
    supported_languages: ['enUS'],
    ...(ptrName === undefined ? {} : { ptr: { name: ptrName } }),
  }) as unknown as GameCatalogEntry;
const catalogue = [game(1, 'Wrath'), game(9, 'Within', 'PTR 11.2'), game(5, 'Legion', '')];

describe('gameItems', () => {
  it('keeps catalogue games, highest id first, a PTR item after its live item', () => {
    const records = new Map<number, GameInstall>([
      [1, { install_path: '/g/wrath', executable: 'Wow.exe', language: 'frFR' }],
      [42, { install_path: '/g/unknown', executable: 'x.exe', language: 'enUS' }],
      [
        9,
        {
          install_path: '/g/tww/',
          executable: 'WoW.exe',
          language: 'deDE',
          disable_autologin: true,
          extra_args: '-console',
          ptr: { executable: 'ptr.exe', subfolder: '_ptr_', version: '11.2.5.1', language: '' },
        },
      ],
      [
        5,
        {
          install_path: '/g/legion',
          executable: 'Wow.exe',
          language: 'enUS',
          ptr: {
            executable: '',
            subfolder: 'p',
            version: '',
            language: 'ruRU',
            disable_autologin: true,
            extra_args: '-x',
          },
        },
      ],
    ]);
    const items = gameItems(records, catalogue);
    expect(items.map((i) => [i.key, i.name, i.folder, i.executable, i.language, i.autologinOff, i.extraArgs])).toEqual([
      ['9-live', 'Within', '/g/tww/', 'WoW.exe', 'deDE', true, '-console'],
      // An empty PTR language falls back to the live one; the PTR's own flags start off.
      ['9-ptr', 'PTR 11.2', '/g/tww/_ptr_', 'ptr.exe', 'deDE', false, ''],
      ['5-live', 'Legion', '/g/legion', 'Wow.exe', 'enUS', false, ''],
      // No PTR name in the catalogue: the game name and " PTR".
      ['5-ptr', 'Legion PTR', '/g/legion/p', '', 'ruRU', true, '-x'],
      ['1-live', 'Wrath', '/g/wrath', 'Wow.exe', 'frFR', false, ''],
    ]);
  });
});

describe('executable inside the install folder', () => {
  it.each([
    ['/games/wow/Wow.exe', '/games/wow', 'Wow.exe'],
    ['/games/wow/Wow.exe', '/games/wow/', 'Wow.exe'],
    ['/games//wow/./Wow.exe', '/games/wow', 'Wow.exe'],
    ['/games/other/../wow/Wow.exe', '/games/wow', 'Wow.exe'],
    // A subfolder of the install folder is outside it.
    ['/games/wow/bin/Wow.exe', '/games/wow', null],
    // Linux folders that differ only in case are different folders.
    ['/games/WoW/Wow.exe', '/games/wow', null],
    ['/games/wow-copy/Wow.exe', '/games/wow', null],
    ['Wow.exe', '/games/wow', null],
  ])('%s in %s gives %j', (chosen, folder, expected) => {
    expect(executableInFolder(chosen, folder)).toBe(expected);
  });

  it.each([
    ['/a/b/', '/a/b'],
    ['//a///b', '/a/b'],
    ['/a/./b/../c', '/a/c'],
    ['/../a', '/a'],
    ['a/../../b', '../b'],
    ['/', '/'],
  ])('canonicalPath(%s) is %s', (path, canonical) => {
    expect(canonicalPath(path)).toBe(canonical);
  });

  it.each([
    ['/home/p/Desktop/diag.zip', 'diag.zip'],
    ['C:\\x\\diag.zip', 'diag.zip'],
    ['diag.zip', 'diag.zip'],
  ])('fileNameOf(%s)', (path, name) => expect(fileNameOf(path)).toBe(name));
});

describe('speed-limit field', () => {
  it.each([
    ['1a2', '12', 12],
    ['', '', 0],
    ['abc', '', 0],
    ['007', '007', 7],
    ['-5', '5', 5],
    ['1.5', '15', 15],
  ])('%j keeps %j and commits %d', (typed, kept, committed) => {
    expect(digitsOnly(typed)).toBe(kept);
    expect(speedFromText(digitsOnly(typed))).toBe(committed);
  });
});

describe('changelog dates', () => {
  it('shows the day of the text in the UI locale, read in UTC', () => {
    expect(formatReleaseDate('2026-03-15', 'en')).toBe('March 15, 2026');
    expect(formatReleaseDate('2026-03-15', 'fr')).toBe('15 mars 2026');
    expect(formatReleaseDate('', 'en')).toBe('');
    expect(formatReleaseDate('soon', 'en')).toBe('soon');
  });
});
