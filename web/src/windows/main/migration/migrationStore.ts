// The one-time move from the previous launcher: detection with a verdict per game, the import,
// the clean-up with its timed steps and the summary. Detection runs once per load of the page.
import { get, writable, type Readable } from 'svelte/store';
import { gameApi, migrationApi, type Locale, type MigrationPlan } from '../../../lib/bridge/commands';
import { games } from '../../../lib/games';
import { locales } from '../../../lib/i18n';
import { installs } from '../../../lib/stores/installs';
import { settingsStore } from '../../../lib/stores/settings';

export type CandidateKind = 'eligible' | 'wrong_version' | 'no_executable' | 'was_downloading' | 'path_missing';

export interface MigrationCandidate {
  kind: CandidateKind;
  gameId: number;
  installPath: string;
  language: string;
  dataVersion: number;
  executable?: string;
}

export interface CleanupReport {
  uninstallerOk: boolean;
  dataDirWiped: boolean;
  [key: string]: unknown;
}

export type MigrationState =
  | { kind: 'idle' }
  | { kind: 'loading' }
  | { kind: 'ready'; entries: MigrationCandidate[]; eligibleCount: number; hasInstallDir: boolean }
  | { kind: 'importing' }
  | { kind: 'cleaning'; step: 'uninstall' | 'wipe-data' }
  | { kind: 'complete'; imported: number; failed: number[]; cleanup: CleanupReport | null };

interface LegacyGameEntry {
  gameId: number;
  installPath: string;
  language: string;
  dataVersion: number;
  wasDownloading: boolean;
  pathMissing: boolean;
}

interface LegacyStatus {
  detected: boolean;
  outcome: string | null;
  launcherLocale: string | null;
  installDir: string | null;
  games: LegacyGameEntry[];
}

export interface MigrationStore extends Readable<MigrationState> {
  detect(): Promise<void>;
  commit(): Promise<void>;
  skip(): Promise<void>;
  cleanupOnly(): Promise<void>;
  dismiss(): void;
}

// The back end reports nothing while it cleans up; after this long the wipe step is shown.
export const WIPE_STEP_AFTER_MS = 4000;

async function classify(entry: LegacyGameEntry): Promise<MigrationCandidate> {
  const base = {
    gameId: entry.gameId,
    installPath: entry.installPath,
    language: entry.language,
    dataVersion: entry.dataVersion,
  };
  if (entry.pathMissing) return { kind: 'path_missing', ...base };
  if (entry.wasDownloading) return { kind: 'was_downloading', ...base };
  const game = get(games).find((candidate) => candidate.id === entry.gameId);
  if (!game) return { kind: 'no_executable', ...base };
  try {
    const probe = await gameApi.probeInstall(entry.installPath, game.supported_languages, game.version);
    if (!probe.executable) return { kind: 'no_executable', ...base };
    if (!probe.version_matches) return { kind: 'wrong_version', ...base };
    return { kind: 'eligible', ...base, executable: probe.executable, language: probe.language ?? entry.language };
  } catch (error) {
    console.warn('[migration] probe failed', entry.gameId, error);
    return { kind: 'no_executable', ...base };
  }
}

// One entry per game id. The previous launcher's settings may name one game under two keys ("3"
// and "03" both read as 3); the list shows each game once, the first importable entry of it, else
// its first entry, at the place where the game first appears.
export function onePerGame(candidates: MigrationCandidate[]): MigrationCandidate[] {
  const chosen = new Map<number, MigrationCandidate>();
  for (const candidate of candidates) {
    const kept = chosen.get(candidate.gameId);
    if (!kept || (kept.kind !== 'eligible' && candidate.kind === 'eligible')) chosen.set(candidate.gameId, candidate);
  }
  return [...chosen.values()];
}

export function createMigrationStore(): MigrationStore {
  const state = writable<MigrationState>({ kind: 'idle' });
  let detectionStarted = false;

  // The timed step of the clean-up; it only moves a clean-up that is still running.
  async function cleanUp(failureLine: string): Promise<CleanupReport | null> {
    state.set({ kind: 'cleaning', step: 'uninstall' });
    const timer = setTimeout(() => {
      if (get(state).kind === 'cleaning') state.set({ kind: 'cleaning', step: 'wipe-data' });
    }, WIPE_STEP_AFTER_MS);
    try {
      return (await migrationApi.cleanupLegacyInstall()) as CleanupReport;
    } catch (error) {
      console.warn(failureLine, error);
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  async function persistSkip() {
    try {
      await migrationApi.skipMigration();
    } catch (error) {
      console.warn('[migration] skip persist failed', error);
    }
  }

  return {
    subscribe: state.subscribe,

    async detect() {
      if (detectionStarted) return;
      detectionStarted = true;
      await Promise.resolve();
      state.set({ kind: 'loading' });
      let status: LegacyStatus;
      try {
        status = (await migrationApi.legacyStatus()) as LegacyStatus;
      } catch (error) {
        console.warn('[migration] legacy_status failed', error);
        state.set({ kind: 'idle' });
        return;
      }
      if (!status?.detected || status.outcome) {
        state.set({ kind: 'idle' });
        return;
      }
      const legacyLocale = status.launcherLocale;
      if (
        legacyLocale &&
        (locales as readonly string[]).includes(legacyLocale) &&
        legacyLocale !== get(settingsStore).locale
      ) {
        try {
          await settingsStore.setLocale(legacyLocale as Locale);
        } catch (error) {
          console.warn('[migration] failed to copy locale', error);
        }
      }
      const entries = onePerGame(await Promise.all((status.games ?? []).map(classify)));
      state.set({
        kind: 'ready',
        entries,
        eligibleCount: entries.filter((entry) => entry.kind === 'eligible').length,
        hasInstallDir: status.installDir !== null && status.installDir !== undefined,
      });
    },

    async commit() {
      const ready = get(state);
      if (ready.kind !== 'ready') return;
      state.set({ kind: 'importing' });
      const plans: MigrationPlan[] = ready.entries
        .filter((entry) => entry.kind === 'eligible')
        .map((entry) => ({
          gameId: entry.gameId,
          installPath: entry.installPath,
          executable: entry.executable ?? '',
          language: entry.language,
          dataVersion: entry.dataVersion,
        }));
      let result: { imported: number; failedGameIds: number[] };
      try {
        result = await migrationApi.applyMigration(plans);
      } catch (error) {
        console.error('[migration] apply failed', error);
        state.set(ready);
        return;
      }
      // The records are written and the outcome recorded: a stale list here must not send the
      // player back to a "Migrate" that would import nothing.
      try {
        await installs.hydrate();
      } catch (error) {
        console.warn('[migration] installs refresh failed after the import', error);
      }
      const cleanup = await cleanUp('[migration] cleanup failed');
      state.set({ kind: 'complete', imported: result.imported, failed: result.failedGameIds ?? [], cleanup });
    },

    async cleanupOnly() {
      if (get(state).kind !== 'ready') return;
      const cleanup = await cleanUp('[migration] cleanup-only failed');
      await persistSkip();
      state.set({ kind: 'complete', imported: 0, failed: [], cleanup });
    },

    async skip() {
      await persistSkip();
      state.set({ kind: 'idle' });
    },

    dismiss() {
      state.set({ kind: 'idle' });
    },
  };
}

export const migrationStore = createMigrationStore();
