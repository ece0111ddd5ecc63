// The main page's start after its first render: hydration, the start-page rule, the window events.
import { get } from 'svelte/store';
import { listen, type EventName, type UnlistenFn } from '../../lib/bridge/core';
import { EVENTS, type EventPayloads } from '../../lib/generated/declaredEvents';
import { games } from '../../lib/games';
import { selectGame } from './selection';
import { translate } from '../../lib/i18n';
import { authStore } from '../../lib/stores/auth';
import { installs } from '../../lib/stores/installs';
import { settingsStore } from '../../lib/stores/settings';
import { toastStore } from '../../lib/stores/toast';
import { downloads } from './downloads/downloads';
import { runningGames } from './game/running';

// Hydrates the stores the page shows, all at once; every failure is swallowed (the store keeps
// its defaults). `afterSettings` runs as soon as the settings are in, before the others settle.
export async function hydrateStores(afterSettings: () => void = () => {}): Promise<void> {
  await Promise.allSettled([
    authStore.refresh(),
    settingsStore.hydrate().then(afterSettings),
    installs.hydrate(),
    downloads.hydrate(),
    runningGames.init().catch((error) => console.warn('[MainApp] running store init failed', error)),
  ]);
}

// The game the start-page rule opens on, or null for home.
export function startPageGame(): number | null {
  const { startPage, lastSelectedGameId } = get(settingsStore);
  if (startPage !== 'last_game' || lastSelectedGameId <= 0) return null;
  return get(games).some((game) => game.id === lastSelectedGameId) ? lastSelectedGameId : null;
}

export function applyStartPage(): void {
  const gameId = startPageGame();
  if (gameId !== null) selectGame(gameId);
}

// A player who asked to stay signed in where no keyring could keep the session is told so once the
// page speaks their language; the notice stays until they close it, since it changes what the next
// start does.
export function noticeSessionNotRemembered(): void {
  if (get(authStore).session?.not_remembered !== true) return;
  toastStore.warning(translate('main.session_not_remembered'), 0);
}

export interface WindowEventHandlers {
  setLocked(locked: boolean): void;
  // trayHost: whether the desktop shows a tray (the back end minimizes "to the tray" without one).
  showCloseDialog(trayHost: boolean): void;
}

// The payload of "close-dialog:show": {trayHost}; anything else counts as a desktop with a tray.
export function trayHostOf(payload: unknown): boolean {
  return (payload as Partial<EventPayloads['close-dialog:show']> | null)?.trayHost !== false;
}

// One after another, in this order. A subscription that fails is logged and the rest still come:
// a missed "close-dialog:show" would leave a window that its own close button cannot close.
export async function subscribeWindowEvents(handlers: WindowEventHandlers): Promise<UnlistenFn[]> {
  const table: [EventName, (payload: unknown) => void][] = [
    [EVENTS.locateOpened, () => handlers.setLocked(true)],
    [EVENTS.locateClosed, () => handlers.setLocked(false)],
    [EVENTS.installOpened, () => handlers.setLocked(true)],
    [EVENTS.installClosed, () => handlers.setLocked(false)],
    [EVENTS.settingsOpened, () => handlers.setLocked(true)],
    [EVENTS.settingsClosed, () => handlers.setLocked(false)],
    [EVENTS.closeDialogShow, (payload) => handlers.showCloseDialog(trayHostOf(payload))],
  ];
  const unlisteners: UnlistenFn[] = [];
  for (const [event, handler] of table) {
    try {
      unlisteners.push(await listen(event, (e) => handler(e.payload)));
    } catch (error) {
      console.error(`[MainApp] subscribe ${event} failed`, error);
    }
  }
  return unlisteners;
}
