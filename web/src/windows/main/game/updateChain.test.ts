import { describe, expect, it, vi } from 'vitest';
import type { PatchEntry } from '../../../lib/games';
import { en } from '../../../lib/i18n/en';
import { lookup } from '../../../lib/i18n';
import { updateFailureText } from './model';
import { applyUpdateChain, resolveUpdateChain, UpdateChainError, type ChainDeps } from './updateChain';

const patch = (from: number, to: number, tag = ''): PatchEntry => ({
  from,
  to,
  manifest: `G/patches/v${from}-to-v${to}${tag}.json`,
  bucket_url: `https://cdn/${from}-${to}${tag}`,
  bucket_proxy_url: '',
});

describe('update chain planning', () => {
  const steps = (chain: PatchEntry[] | null) =>
    chain?.map((p) => `${p.from}>${p.to}${p.manifest.endsWith('b.json') ? 'b' : ''}`) ?? null;
  it.each([
    { name: 'up to date', record: 2, target: 2, patches: [patch(1, 2)], chain: [] },
    { name: 'record above the catalogue', record: 3, target: 2, patches: [patch(1, 2)], chain: [] },
    { name: 'absent versions count as 1', record: undefined, target: undefined, patches: [], chain: [] },
    { name: 'one step', record: 1, target: 2, patches: [patch(1, 2)], chain: ['1>2'] },
    {
      name: 'the longest step',
      record: 1,
      target: 3,
      patches: [patch(1, 2), patch(2, 3), patch(1, 3)],
      chain: ['1>3'],
    },
    {
      name: 'never past the target',
      record: 1,
      target: 2,
      patches: [patch(1, 2), patch(2, 3), patch(1, 3)],
      chain: ['1>2'],
    },
    { name: 'two steps', record: 1, target: 3, patches: [patch(2, 3), patch(1, 2)], chain: ['1>2', '2>3'] },
    {
      name: 'the first of equal steps',
      record: 1,
      target: 2,
      patches: [patch(1, 2, 'a'), patch(1, 2, 'b')],
      chain: ['1>2'],
    },
    { name: 'a gap', record: 1, target: 4, patches: [patch(1, 2), patch(3, 4)], chain: null },
    { name: 'no patches', record: 1, target: 2, patches: [], chain: null },
    { name: 'patches absent', record: 1, target: 2, patches: undefined, chain: null },
  ])('$name', ({ record, target, patches, chain }) => {
    expect(steps(resolveUpdateChain({ id: 9, data_version: target, patches }, { data_version: record }))).toEqual(
      chain,
    );
  });
});

type Progress = { gameId: number; state: string; error: string | null };

// The engine's side: one subscription list and scripted answers.
function engine(options: { start?: () => Promise<unknown>; manifest?: unknown[] } = {}) {
  const handlers = new Set<(event: { payload: Progress }) => void>();
  const deps: ChainDeps = {
    listen: vi.fn(async (_event: string, handler: (event: { payload: Progress }) => void) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    }) as unknown as ChainDeps['listen'],
    loadManifest: vi.fn(
      async () => (options.manifest ?? [{ path: 'Wow.exe', sha256: 'ab', size: 1, chunkHashes: [] }]) as never,
    ),
    startInstall: vi.fn(options.start ?? (async () => null)),
    setDataVersion: vi.fn(async () => null),
  };
  const emit = (payload: Progress) => [...handlers].forEach((handler) => handler({ payload }));
  return { deps, handlers, emit };
}

const install = { install_path: '/g/tww', executable: 'WoW.exe', language: 'frFR', data_version: 1 };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('update chain run', () => {
  it('downloads each step into the live folder, waits for it, and records it before the next', async () => {
    const { deps, emit, handlers } = engine();
    const run = applyUpdateChain({ id: 9 }, install, [patch(1, 2), patch(2, 3)], deps);
    await settle();
    expect(deps.startInstall).toHaveBeenCalledWith({
      gameId: 9,
      installPath: '/g/tww',
      language: 'frFR',
      executable: 'WoW.exe',
      manifest: [{ path: 'Wow.exe', sha256: 'ab', size: 1, chunkHashes: [] }],
      baseUrls: ['https://cdn/1-2'],
      variant: 'live',
    });
    emit({ gameId: 5, state: 'completed', error: null }); // another game's
    emit({ gameId: 9, state: 'paused', error: null }); // a pause keeps it waiting
    await settle();
    expect(deps.setDataVersion).not.toHaveBeenCalled();
    emit({ gameId: 9, state: 'completed', error: null });
    await settle();
    expect(deps.setDataVersion).toHaveBeenCalledWith(9, 2);
    expect(deps.startInstall).toHaveBeenCalledTimes(2);
    emit({ gameId: 9, state: 'completed', error: null });
    await run;
    expect(deps.setDataVersion).toHaveBeenLastCalledWith(9, 3);
    expect(handlers.size).toBe(0);
  });

  it('stops at the first failure, with the stage and the text the page words', async () => {
    const t = (key: string) => lookup(en, key);
    const missing = engine({ manifest: [] });
    const noManifest = applyUpdateChain({ id: 9 }, install, [patch(1, 2)], missing.deps);
    await expect(noManifest).rejects.toMatchObject({
      stage: 'manifest',
      message: 'Patch manifest empty or missing: G/patches/v1-to-v2.json',
    });
    expect(missing.deps.startInstall).not.toHaveBeenCalled();
    expect(missing.deps.listen).not.toHaveBeenCalled();

    // A refusal ends the waiter's subscription and reads as the one-download rule.
    const refusal = { code: 'invalid_input', message: 'download refused: another:3', errorId: null };
    const refused = engine({ start: async () => Promise.reject(refusal) });
    const failedStart = await applyUpdateChain({ id: 9 }, install, [patch(1, 2)], refused.deps).catch((error) => error);
    expect(failedStart).toBeInstanceOf(UpdateChainError);
    expect(refused.handlers.size).toBe(0);
    expect(updateFailureText(failedStart, t)).toBe('Only one download at a time. Pause or cancel "#3" first.');
    expect(updateFailureText(new UpdateChainError('start', 'x', 'plain refusal text'), t)).toBe('plain refusal text');

    for (const [error, message, text] of [
      [
        'download.error.disk_full',
        'download.error.disk_full',
        'Not enough disk space. Free up some space and click Retry.',
      ],
      ['cancelled', 'cancelled', 'cancelled'],
      [null, 'download failed', 'download failed'],
    ] as const) {
      const { deps, emit } = engine();
      const run = applyUpdateChain({ id: 9 }, install, [patch(1, 2), patch(2, 3)], deps).catch((e) => e);
      await settle();
      emit({ gameId: 9, state: 'failed', error });
      const failure = await run;
      expect(failure).toMatchObject({ stage: 'download', message });
      expect(updateFailureText(failure, t)).toBe(text);
      expect(deps.setDataVersion).not.toHaveBeenCalled();
      expect(deps.startInstall).toHaveBeenCalledTimes(1);
    }

    const unrecorded = engine();
    unrecorded.deps.setDataVersion = vi.fn(async () =>
      Promise.reject({ code: 'storage', message: 'installs.json: read-only', errorId: null }),
    );
    const run = applyUpdateChain({ id: 9 }, install, [patch(1, 2)], unrecorded.deps).catch((e) => e);
    await settle();
    unrecorded.emit({ gameId: 9, state: 'completed', error: null });
    const failure = await run;
    expect(updateFailureText(failure, t)).toBe('installs.json: read-only');
    expect(updateFailureText(new UpdateChainError('record', ''), t)).toBe('Game update failed.');
  });
});
