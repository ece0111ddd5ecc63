// Every download of the engine, one entry per game: fed by its progress events and seeded at the
// page's start from its lists of active and pending downloads.
import { derived, get, writable, type Readable } from 'svelte/store';
import { listen } from '../../../lib/bridge/core';
import { downloadApi, type PendingDownloadRow } from '../../../lib/bridge/commands';
import { EVENTS, type EventPayloads } from '../../../lib/generated/declaredEvents';

// The record of "download:progress", as the back end's table of events declares it.
export type DownloadProgress = EventPayloads['download:progress'];
export type DownloadState = DownloadProgress['state'];

export type DownloadMap = ReadonlyMap<number, DownloadProgress>;

// A finished download and a cancelled one leave; any other report replaces the whole entry.
export function applyProgress(map: DownloadMap, payload: DownloadProgress): DownloadMap {
  const next = new Map(map);
  if (payload.state === 'completed' || (payload.state === 'failed' && payload.error === 'cancelled')) {
    next.delete(payload.gameId);
  } else {
    next.set(payload.gameId, payload);
  }
  return next;
}

const idleEntry = (gameId: number): DownloadProgress => ({
  gameId,
  state: 'pending',
  completedBytes: 0,
  totalBytes: 0,
  downloadSpeed: 0,
  activeChunks: 0,
  scannedFiles: 0,
  totalFiles: 0,
  error: null,
});

// Pending rows first (as paused, with their saved count), then active ids (as pending). An event
// wins over both: an entry it made stays, and a game it reported while the lists were out (a
// download that completed or was cancelled then, and so left the map) is not brought back.
export function seedEntries(
  map: DownloadMap,
  active: readonly number[],
  pending: readonly PendingDownloadRow[],
  reported: ReadonlySet<number> = new Set(),
): DownloadMap {
  const next = new Map(map);
  const seeded = (gameId: number) => next.has(gameId) || reported.has(gameId);
  for (const row of pending) {
    if (seeded(row.gameId)) continue;
    next.set(row.gameId, {
      ...idleEntry(row.gameId),
      state: 'paused',
      completedBytes: row.lastCompletedBytes,
      totalBytes: row.totalBytes,
      totalFiles: row.totalFiles,
    });
  }
  for (const gameId of active) if (!seeded(gameId)) next.set(gameId, idleEntry(gameId));
  return next;
}

export interface DownloadsStore extends Readable<DownloadMap> {
  hydrate(): Promise<void>;
  get(gameId: number): DownloadProgress | undefined;
}

export function createDownloadsStore(): DownloadsStore {
  const store = writable<DownloadMap>(new Map());
  let listenerAttempted = false;
  // The games reported by an event while a hydration's lists are out, one set per hydration.
  const reportedWhileListing = new Set<Set<number>>();

  return {
    subscribe: store.subscribe,
    async hydrate() {
      if (!listenerAttempted) {
        listenerAttempted = true;
        await listen(EVENTS.downloadProgress, ({ payload }) => {
          for (const reported of reportedWhileListing) reported.add(payload.gameId);
          store.update((map) => applyProgress(map, payload));
        });
      }
      const reported = new Set<number>();
      reportedWhileListing.add(reported);
      try {
        const [active, pending] = await Promise.all([downloadApi.listActive(), downloadApi.listPending()]);
        store.update((map) => seedEntries(map, active ?? [], pending ?? [], reported));
      } finally {
        reportedWhileListing.delete(reported);
      }
    },
    get: (gameId) => get(store).get(gameId),
  };
}

export const downloads = createDownloadsStore();

export const activeDownloadCount: Readable<number> = derived(downloads, (map) => {
  let count = 0;
  for (const entry of map.values()) if (entry.state !== 'failed') count++;
  return count;
});
