// The locate page's rules: the validation status of the chosen folder, and which probe answer
// counts when the player picks a second folder before the first answer came back.
import type { ProbeResult } from '../../lib/bridge/commands';

export type ValidationStatus = 'loading' | 'idle' | 'success' | 'error_wrong_version' | 'error_no_exe';

export function validationStatus(probing: boolean, path: string, probe: ProbeResult | null): ValidationStatus {
  if (probing) return 'loading';
  if (path === '') return 'idle';
  if (probe?.executable && probe.version_matches) return 'success';
  if (probe?.executable) return 'error_wrong_version';
  return 'error_no_exe';
}

// Each probe takes a ticket: a second folder picked before the first answer came back wins.
export { Generations as ProbeGenerations } from '../../lib/generations';
