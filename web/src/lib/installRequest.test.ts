import { describe, expect, it } from 'vitest';
import { startInstallRequest, type InstallTarget } from './installRequest';

const manifest = [{ path: 'Wow.exe', sha256: 'ab', size: 1, chunkHashes: [] }];
const executable = { x86: 'Wow-32.exe', x64: 'Wow.exe' };
const ptr = {
  enabled: true,
  name: 'PTR',
  version: '9.9',
  subfolder: '_ptr_',
  executable: { x86: 'Ptr-32.exe', x64: 'Ptr.exe' },
  manifest: 'ptr.json',
  bucket_url: 'https://ptr',
  bucket_proxy_url: '',
};
const patch = {
  from: 1,
  to: 2,
  manifest: 'p.json',
  bucket_url: 'https://cdn/1-2',
  bucket_proxy_url: 'https://proxy/1-2',
};

// Exact keys (toStrictEqual): a fresh install sends no variant, a patch no PTR fields.
const cases: [string, InstallTarget, object][] = [
  [
    'a fresh install: the catalogue x64 executable and both addresses, no variant',
    {
      kind: 'game',
      game: { id: 3, executable, bucket_url: 'https://a', bucket_proxy_url: 'https://b' },
      installPath: '/g/w',
      language: 'enUS',
    },
    {
      gameId: 3,
      installPath: '/g/w',
      language: 'enUS',
      executable: 'Wow.exe',
      manifest,
      baseUrls: ['https://a', 'https://b'],
    },
  ],
  [
    'the PTR: its own executable, addresses, subfolder and version',
    { kind: 'ptr', gameId: 3, ptr, installPath: '/g/w/_ptr_', language: 'frFR' },
    {
      gameId: 3,
      installPath: '/g/w/_ptr_',
      language: 'frFR',
      executable: 'Ptr.exe',
      manifest,
      baseUrls: ['https://ptr'],
      variant: 'ptr',
      ptrSubfolder: '_ptr_',
      ptrVersion: '9.9',
    },
  ],
  [
    "a patch: the record's folder, executable and language, the patch's addresses, the live variant",
    { kind: 'patch', gameId: 3, patch, install: { install_path: '/g/w', executable: 'Custom.exe', language: 'deDE' } },
    {
      gameId: 3,
      installPath: '/g/w',
      language: 'deDE',
      executable: 'Custom.exe',
      manifest,
      baseUrls: ['https://cdn/1-2', 'https://proxy/1-2'],
      variant: 'live',
    },
  ],
];

describe('start_install request', () => {
  it.each(cases)('%s', (_, target, expected) => {
    expect(startInstallRequest(target, manifest)).toStrictEqual(expected);
  });
});
