// The launcher's own update as the main page offers it: a silent check at start, a check on demand
// from the logo menu, the offer, the download with its progress and the restart.
import { get, writable, type Readable } from 'svelte/store';
import { check, relaunch, type DownloadEvent, type Update } from '../../lib/bridge/framework';
import { rejectionText } from '../../lib/rejection';

export interface UpdateInfo {
  version: string;
  notes: string | null;
  handle: Update;
}

export type UpdaterState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'available'; info: UpdateInfo }
  | { kind: 'available-hidden'; info: UpdateInfo }
  | { kind: 'no-update' }
  | { kind: 'downloading'; downloaded: number; total: number | null }
  | { kind: 'error'; message: string };

export interface UpdaterStore extends Readable<UpdaterState> {
  checkSilent(): Promise<void>;
  checkInteractive(): Promise<void>;
  installAndRelaunch(): Promise<void>;
  dismiss(): void;
  reopen(): void;
}

export function createUpdaterStore(): UpdaterStore {
  const store = writable<UpdaterState>({ kind: 'idle' });
  const { subscribe, set } = store;

  async function runCheck(silent: boolean) {
    const now = get(store).kind;
    if (now === 'checking' || now === 'downloading') return;
    set({ kind: 'checking' });
    try {
      const update = await check();
      if (update) {
        set({ kind: 'available', info: { version: update.version, notes: update.body ?? null, handle: update } });
      } else {
        set(silent ? { kind: 'idle' } : { kind: 'no-update' });
      }
    } catch (error) {
      const message = rejectionText(error);
      if (silent) {
        console.warn('[updater] silent check failed:', message);
        set({ kind: 'idle' });
      } else {
        set({ kind: 'error', message });
      }
    }
  }

  return {
    subscribe,
    checkSilent: () => runCheck(true),
    checkInteractive: () => runCheck(false),
    async installAndRelaunch() {
      const state = get(store);
      if (state.kind !== 'available') return;
      let received = 0;
      let total: number | null = null;
      set({ kind: 'downloading', downloaded: 0, total: null });
      try {
        await state.info.handle.downloadAndInstall((event: DownloadEvent) => {
          if (event.event === 'Started') {
            total = event.data.contentLength ?? null;
            set({ kind: 'downloading', downloaded: 0, total });
          } else if (event.event === 'Progress') {
            received += event.data.chunkLength;
            set({ kind: 'downloading', downloaded: received, total });
          }
        });
        await relaunch();
      } catch (error) {
        const message = rejectionText(error);
        console.error('[updater] install/relaunch failed:', message);
        set({ kind: 'error', message });
      }
    },
    dismiss() {
      const state = get(store);
      if (state.kind === 'available') set({ kind: 'available-hidden', info: state.info });
      else if (state.kind === 'no-update' || state.kind === 'error') set({ kind: 'idle' });
    },
    reopen() {
      const state = get(store);
      if (state.kind === 'available-hidden') set({ kind: 'available', info: state.info });
    },
  };
}

export const updater = createUpdaterStore();

// The offer's notes as list lines: trimmed, empty ones dropped, and a shared "-" or "*" marker
// taken off only when every line has one.
export function releaseNoteLines(notes: string | null | undefined): string[] {
  if (!notes) return [];
  const lines = notes
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const marker = /^[-*]\s+/;
  return lines.every((line) => marker.test(line)) ? lines.map((line) => line.replace(marker, '')) : lines;
}
