// The welcome panel's online count: one chain of timers, a slower pace once the count is known
// and large, a quick retry after a failure.
import { realmsApi } from '../../lib/bridge/commands';

export const pollThreshold = 1000;
export const pollDelays = { unknown: 30_000, small: 60_000, large: 300_000, afterFailure: 30_000 } as const;

export function nextPollDelay(count: number | null): number {
  if (count === null) return pollDelays.unknown;
  return count < pollThreshold ? pollDelays.small : pollDelays.large;
}

// Starts polling at once; the returned function stops the chain.
export function pollPlayerCount(onCount: (count: number) => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  let count: number | null = null;
  const schedule = (delay: number) => {
    if (!stopped) timer = setTimeout(poll, delay);
  };
  async function poll() {
    try {
      const answer = await realmsApi.getTotalOnlinePlayerCount();
      if (stopped) return;
      count = answer;
      onCount(answer);
      const delay = nextPollDelay(count);
      console.log('[Login] total players online:', count, '— next refresh in', `${Math.round(delay / 1000)}s`);
      schedule(delay);
    } catch (error) {
      console.warn('[Login] failed to fetch player count', error);
      schedule(pollDelays.afterFailure);
    }
  }
  poll();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
