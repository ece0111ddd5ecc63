// The splash page's start-up flow: ask the updater for a newer launcher, fetch and install it when
// there is one, and otherwise hand control to the back end with splash_done. Everything it talks to
// is passed in, so the timing rules (the check race, the safety limit, the error display) can be
// driven with fake timers; the component only renders the status it reports.
import type { DownloadEvent } from '../../lib/bridge/framework';
import { rejectionText } from '../../lib/rejection';

export type SplashStatus =
  | { kind: 'checking' }
  | { kind: 'downloading'; downloaded: number; total: number | null; version: string }
  | { kind: 'installing'; version: string }
  | { kind: 'error'; message: string };

export type HandoffReason =
  'check-timeout' | 'no-update' | 'post-relaunch-fallback' | 'after-error-display' | 'safety-timeout';

export const CHECK_TIMEOUT_MS = 8_000;
export const SAFETY_TIMEOUT_MS = 60_000;
export const ERROR_DISPLAY_MS = 1_500;

export const initialStatus: SplashStatus = { kind: 'checking' };

// Null unless a download with an announced, non-zero size is running; never above 100, since the
// server may send more bytes than it announced.
export function progressPercent(status: SplashStatus): number | null {
  if (status.kind !== 'downloading' || status.total === null || status.total === 0) return null;
  return Math.min(100, Math.floor((status.downloaded * 100) / status.total));
}

export function statusLine(status: SplashStatus): string {
  switch (status.kind) {
    case 'checking':
      return 'Checking for updates…';
    case 'downloading':
      return `Downloading update v${status.version}…`;
    case 'installing':
      return 'Installing update, restarting…';
    case 'error':
      return `Update failed: ${status.message}`;
  }
}

// The part of an offered update that the flow uses.
export interface OfferedUpdate {
  version: string;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface SplashTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SplashFlowDeps {
  check(): Promise<OfferedUpdate | null>;
  shutdownDownloadService(): Promise<unknown>;
  relaunch(): Promise<unknown>;
  splashDone(): Promise<unknown>;
  splashLog(message: string): Promise<unknown>;
  onStatus(status: SplashStatus): void;
  console?: Pick<Console, 'log' | 'warn'>;
  timers?: SplashTimers;
}

// Looked up at call time, so fake timers installed after import still take effect.
const globalTimers: SplashTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// A synchronous throw becomes a rejection, so every call can be awaited and caught the same way.
function attempt<T>(call: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(call());
  } catch (error) {
    return Promise.reject(error);
  }
}

const checkTimedOut = Symbol('check timed out');

// Runs the whole flow once. Resolves when the updater part ends (after its hand-off, or when a
// check that lost the race is left behind); a safety hand-off does not stop a running download.
export async function runSplashFlow(deps: SplashFlowDeps): Promise<void> {
  const out = deps.console ?? console;
  const timers = deps.timers ?? globalTimers;
  let handedOff = false;
  let safetyTimer: unknown;

  const log = (text: string) => {
    out.log(`[splash] ${text}`);
    attempt(() => deps.splashLog(text)).catch(() => {});
  };

  const sleep = (ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));

  // The first hand-off wins; whatever reaches this later (the error display, the safety limit, a
  // restart that returned) does nothing, so splash_done goes out at most once per page. Every way
  // the updater part ends passes through here, so this is also where the safety timer stops.
  const handOff = async (reason: HandoffReason) => {
    if (handedOff) return;
    handedOff = true;
    timers.clearTimeout(safetyTimer);
    log(`handoff: ${reason}`);
    await attempt(() => deps.splashDone()).catch(() => {});
  };

  log('mount');
  safetyTimer = timers.setTimeout(() => {
    log('SAFETY TIMEOUT — forcing handoff (updater logic hung)');
    void handOff('safety-timeout');
  }, SAFETY_TIMEOUT_MS);

  const setStatus = (status: SplashStatus) => deps.onStatus(status);

  const checkAndInstall = async () => {
    log('updater: check() start');
    // A check that loses the race may still answer or fail later; the race has already
    // subscribed to it, so neither reaches anyone.
    const checking = attempt(() => deps.check());
    let raceTimer: unknown;
    const timeout = new Promise<typeof checkTimedOut>((resolve) => {
      raceTimer = timers.setTimeout(() => resolve(checkTimedOut), CHECK_TIMEOUT_MS);
    });
    let answer: OfferedUpdate | null | typeof checkTimedOut;
    try {
      answer = await Promise.race([checking, timeout]);
    } finally {
      timers.clearTimeout(raceTimer);
    }

    if (answer === checkTimedOut) {
      log(`updater: check() timed out after ${CHECK_TIMEOUT_MS}ms — proceeding`);
      await handOff('check-timeout');
      return;
    }
    if (!answer) {
      log('updater: no update available');
      await handOff('no-update');
      return;
    }

    const update = answer;
    const version = update.version;
    log(`updater: update found v${version} — starting download`);
    let downloaded = 0;
    let total: number | null = null;
    setStatus({ kind: 'downloading', downloaded, total, version });

    try {
      await attempt(() => deps.shutdownDownloadService());
    } catch (error) {
      out.warn('[splash] shutdown_download_service failed:', error);
    }

    await update.downloadAndInstall((event) => {
      switch (event.event) {
        case 'Started':
          total = event.data.contentLength ?? null;
          downloaded = 0;
          setStatus({ kind: 'downloading', downloaded, total, version });
          break;
        case 'Progress':
          downloaded += event.data.chunkLength;
          setStatus({ kind: 'downloading', downloaded, total, version });
          break;
        case 'Finished':
          log('updater: download finished — installing');
          setStatus({ kind: 'installing', version });
          break;
      }
    });

    log('updater: install staged — relaunching');
    await deps.relaunch();
    await handOff('post-relaunch-fallback');
  };

  try {
    await checkAndInstall();
  } catch (error) {
    const message = rejectionText(error);
    log(`updater FAILED: ${message}`);
    setStatus({ kind: 'error', message });
    await sleep(ERROR_DISPLAY_MS);
    await handOff('after-error-display');
  }
}
