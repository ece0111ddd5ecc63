// What the install and locate pages hold alike: the game their window was opened for (null until it
// is known, and for good when there is none, the message then saying why), whether that wait is
// over, the folder and the game language being chosen, and the page's message line.
import type { GameCatalogEntry } from './games';
import type { PendingGame } from './pendingGame';
import { settingsStore } from './stores/settings';

export class ChildWindowPage {
  started = $state(false);
  game = $state<GameCatalogEntry | null>(null);
  path = $state('');
  language = $state('');
  message = $state<string | null>(null);

  // The settings first (the page's defaults come from them), then the game the window was opened
  // for. Without one the wait is over and the message says why; with one the page fills its form
  // and then shows it.
  async take(pending: () => Promise<PendingGame>): Promise<GameCatalogEntry | null> {
    await settingsStore.hydrate().catch(() => {});
    const taken = await pending();
    if (taken.game) return taken.game;
    this.message = taken.message;
    this.started = true;
    return null;
  }

  show(game: GameCatalogEntry) {
    this.game = game;
    this.started = true;
  }
}
