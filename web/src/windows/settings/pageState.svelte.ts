// What the page keeps while the player moves between tabs: the changelog, the last export and
// the per-item additional-arguments field.
import type { ChangelogState } from './model';

export const pageState = $state({
  changelog: { kind: 'idle' } as ChangelogState,
  exporting: false,
  lastExport: null as string | null,
  argsToggles: {} as Record<string, boolean>,
  typedArgs: {} as Record<string, string>,
});
