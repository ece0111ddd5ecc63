// Brings an install's data up to the catalogue's data version: plans a chain of patches, downloads
// each into the live folder through the engine, waits for it, and records the step.
import { listen, type UnlistenFn } from '../../../lib/bridge/core';
import { EVENTS } from '../../../lib/generated/declaredEvents';
import {
  downloadApi,
  gameApi,
  type GameInstall,
  type ManifestEntry,
  type StartInstallRequest,
} from '../../../lib/bridge/commands';
import type { GameCatalogEntry, PatchEntry } from '../../../lib/games';
import { startInstallRequest } from '../../../lib/installRequest';
import { loadManifest } from '../../../lib/manifests';
import { rejectionMessage } from '../../../lib/rejection';

type ChainGame = Pick<GameCatalogEntry, 'id' | 'data_version' | 'patches'>;
type ChainInstall = Pick<GameInstall, 'install_path' | 'executable' | 'language' | 'data_version'>;

// The longest step available at each version, never past the target; null when no chain of the
// game's patches leads there (a gap, or no patches at all).
export function resolveUpdateChain(game: ChainGame, install: Pick<GameInstall, 'data_version'>): PatchEntry[] | null {
  const target = game.data_version ?? 1;
  let current = install.data_version ?? 1;
  if (current >= target) return [];
  const patches = game.patches ?? [];
  if (patches.length === 0) return null;
  const chain: PatchEntry[] = [];
  while (current < target) {
    let best: PatchEntry | undefined;
    for (const patch of patches) {
      if (patch.from === current && patch.to <= target && (!best || patch.to > best.to)) best = patch;
    }
    if (!best) return null;
    chain.push(best);
    current = best.to;
  }
  return chain;
}

// Where a chain stopped: the page words each differently.
export type ChainStage = 'manifest' | 'start' | 'download' | 'record';

export class UpdateChainError extends Error {
  constructor(
    readonly stage: ChainStage,
    message: string,
    readonly reason: unknown = message,
  ) {
    super(message);
  }
}

export const cancelledMessage = 'cancelled';

export interface OutcomeWaiter {
  // Resolves on the game's next "completed" report, rejects on its next "failed" one.
  outcome: Promise<void>;
  // Ends the subscription without an outcome (the start was refused).
  stop(): void;
}

export interface ChainDeps {
  listen: typeof listen;
  loadManifest: (path: string) => Promise<ManifestEntry[]>;
  startInstall: (request: StartInstallRequest) => Promise<unknown>;
  setDataVersion: (gameId: number, value: number) => Promise<unknown>;
}

const defaultDeps: ChainDeps = {
  listen,
  loadManifest,
  startInstall: downloadApi.startInstall,
  setDataVersion: gameApi.setDataVersion,
};

// Subscribed before the start is sent, so no report of the download can be missed. No time limit:
// a paused download keeps the waiter waiting.
export async function waitForDownloadOutcome(
  gameId: number,
  subscribe: typeof listen = listen,
): Promise<OutcomeWaiter> {
  let settle!: { resolve: () => void; reject: (error: UpdateChainError) => void };
  const outcome = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  let unlisten: UnlistenFn | undefined;
  let done = false;
  const finish = () => {
    done = true;
    unlisten?.();
  };
  unlisten = await subscribe(EVENTS.downloadProgress, ({ payload }) => {
    if (done || payload?.gameId !== gameId) return;
    if (payload.state === 'completed') {
      finish();
      settle.resolve();
    } else if (payload.state === 'failed') {
      finish();
      const message = payload.error === cancelledMessage ? cancelledMessage : (payload.error ?? 'download failed');
      settle.reject(new UpdateChainError('download', message));
    }
  });
  if (done) unlisten();
  return { outcome, stop: finish };
}

// Every step reads the record as it was when the chain began; each finished step is recorded at
// once, so a chain that stops leaves the record at its last finished step.
export async function applyUpdateChain(
  game: Pick<GameCatalogEntry, 'id'>,
  install: ChainInstall,
  chain: readonly PatchEntry[],
  deps: ChainDeps = defaultDeps,
): Promise<void> {
  const { install_path, language, executable } = install;
  const asBegun = { install_path, language, executable };
  for (const patch of chain) {
    const manifest = await deps.loadManifest(patch.manifest);
    if (!manifest || manifest.length === 0) {
      throw new UpdateChainError('manifest', `Patch manifest empty or missing: ${patch.manifest}`);
    }
    const waiter = await waitForDownloadOutcome(game.id, deps.listen);
    try {
      await deps.startInstall(
        startInstallRequest({ kind: 'patch', gameId: game.id, patch, install: asBegun }, manifest),
      );
    } catch (reason) {
      waiter.stop();
      throw new UpdateChainError('start', rejectionMessage(reason), reason);
    }
    await waiter.outcome;
    try {
      await deps.setDataVersion(game.id, patch.to);
    } catch (reason) {
      throw new UpdateChainError('record', rejectionMessage(reason), reason);
    }
  }
}
