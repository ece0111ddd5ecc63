// What the main window's own controls (the logo menu, the close question) ask of the back end.
// The game page and the downloads panel have theirs in game/ and downloads/.
import { getCurrentWindow } from '../../lib/bridge/core';
import { openSettingsWindowFromMenu, type CloseBehavior } from '../../lib/bridge/commands';
import { writeSetting } from '../../lib/bridge/settings';
import { settingsStore } from '../../lib/stores/settings';

export function openSettingsWindow(): void {
  openSettingsWindowFromMenu().catch((error) => console.warn('[LogoMenu] open settings window failed:', error));
}

// The choice is kept and the question not asked again; the window then closes by that choice.
// `answered` runs once the choice is stored (or could not be): the dialog goes before the window.
export async function closeWithChoice(choice: CloseBehavior, answered: () => void): Promise<void> {
  try {
    await settingsStore.set('closeBehavior', choice);
    await writeSetting('dismissedCloseDialog', true);
    answered();
    await getCurrentWindow().close();
  } catch (error) {
    console.error('[CloseConfirmModal] confirm failed', error);
    answered();
  }
}
