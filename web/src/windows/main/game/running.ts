// The games whose process runs, and those whose window has appeared since they started.
import { get, writable, type Readable } from 'svelte/store';
import { listen } from '../../../lib/bridge/core';
import { EVENTS } from '../../../lib/generated/declaredEvents';
import { getRunningGames } from '../../../lib/bridge/commands';

type IdSet = ReadonlySet<number>;

export interface RunningGamesStore extends Readable<IdSet> {
  init(): Promise<void>;
  isRunning(gameId: number): boolean;
}

function withId(set: IdSet, id: number): IdSet {
  if (set.has(id)) return set;
  return new Set(set).add(id);
}

function without(set: IdSet, id: number): IdSet {
  if (!set.has(id)) return set;
  const next = new Set(set);
  next.delete(id);
  return next;
}

const running = writable<IdSet>(new Set());
const shown = writable<IdSet>(new Set());
let runningSubscribed = false;
let shownSubscribed = false;

export const windowShownGames: Readable<IdSet> = { subscribe: shown.subscribe };

export const runningGames: RunningGamesStore = {
  subscribe: running.subscribe,
  async init() {
    if (!runningSubscribed) {
      runningSubscribed = true;
      await listen(EVENTS.gameRunningChanged, ({ payload }) => {
        if (payload.running) {
          running.update((set) => withId(set, payload.game_id));
        } else {
          running.update((set) => without(set, payload.game_id));
          shown.update((set) => without(set, payload.game_id));
        }
      });
    }
    if (!shownSubscribed) {
      shownSubscribed = true;
      await listen(EVENTS.gameWindowShown, ({ payload }) => shown.update((set) => withId(set, payload.game_id)));
    }
    try {
      // A game that already runs when the page starts counts as shown.
      const ids = await getRunningGames();
      running.set(new Set(ids ?? []));
      shown.set(new Set(ids ?? []));
    } catch (error) {
      console.warn('[running] hydrate failed', error);
    }
  },
  isRunning: (gameId) => get(running).has(gameId),
};
