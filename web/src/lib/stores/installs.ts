// The installed-game records, reloaded whole whenever the back end reports a change.
import { derived, writable, type Readable } from 'svelte/store';
import { listen } from '../bridge/core';
import { EVENTS } from '../generated/declaredEvents';
import { gameApi, type GameInstall } from '../bridge/commands';

export type InstallMap = ReadonlyMap<number, GameInstall>;

export interface InstallsStore extends Readable<InstallMap> {
  hydrate(): Promise<void>;
  refresh(): Promise<void>;
  uninstall(gameId: number, removeFiles: boolean): Promise<void>;
  isInstalled(gameId: number): Readable<boolean>;
}

export function createInstallsStore(): InstallsStore {
  const store = writable<InstallMap>(new Map());
  let listenerAttempted = false;
  // Refreshes can overlap (an event during a refresh); the newest request wins,
  // so an older answer that arrives last cannot bring back a stale list.
  let requested = 0;
  let applied = 0;

  async function refresh() {
    const ticket = ++requested;
    const entries = await gameApi.listInstalls();
    if (ticket < applied) return;
    applied = ticket;
    const next = new Map<number, GameInstall>();
    for (const { game_id, install } of entries ?? []) next.set(game_id, install);
    store.set(next);
  }

  // One attempt per page: a failed attempt fails that hydration only.
  async function attachListener() {
    if (listenerAttempted) return;
    listenerAttempted = true;
    await listen(EVENTS.installsChanged, () => {
      refresh().catch((error) => console.warn('[installs] refresh on event failed', error));
    });
  }

  return {
    subscribe: store.subscribe,
    async hydrate() {
      await attachListener();
      await refresh();
    },
    refresh,
    async uninstall(gameId, removeFiles) {
      await gameApi.uninstall(gameId, removeFiles);
      store.update((current) => {
        const next = new Map(current);
        next.delete(gameId);
        return next;
      });
    },
    isInstalled: (gameId) => derived(store, (map) => map.has(gameId)),
  };
}

export const installs = createInstallsStore();
export const isInstalled = (gameId: number) => installs.isInstalled(gameId);
