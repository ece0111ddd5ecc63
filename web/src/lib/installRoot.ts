// The install root proposed when the player has set no default folder: "Games/Velkarune" in the
// home folder (the Linux place for it), joined by the platform's path rules.
import { homeDir, join } from './bridge/framework';

// Shown when the home folder cannot be resolved.
export const unresolvedInstallRoot = '~/Games/Velkarune';

export async function fallbackInstallRoot(): Promise<string> {
  return join(await homeDir(), 'Games', 'Velkarune');
}
