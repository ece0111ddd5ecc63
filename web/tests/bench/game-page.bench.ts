// The main page under a running download: nine installed games, the downloads panel open with one
// card, and a progress event twice a second. Figures from chromium's performance trace: the
// script time of the task that delivers each event (beside the same delivery to no listener, the
// bridge's own cost), and the lowest frame count in any second while the card animates.
import { describe, expect, it } from 'vitest';
import { settingsAnswers } from '../e2e/support/backend';
import { openPage, sharedBrowser } from '../e2e/support/pages';
import { frameTimes, lowestFramesPerSecond, mainThreadOf, median, percentile, scriptTimePerMark, startTrace, stopTrace } from './trace';

const browserOf = sharedBrowser();
const events = Number(process.env.VELKARUNE_BENCH_EVENTS ?? 40);
const runs = Number(process.env.VELKARUNE_BENCH_RUNS ?? 3);
const gameIds = [1, 2, 3, 4, 5, 6, 7, 8, 9];
const total = 8 * 1024 ** 3;

const record = (id: number) => ({ game_id: id, install: { install_path: `/home/player/Games/${id}`, executable: 'Wow.exe', language: 'enUS', data_version: 2 } });

async function oneRun() {
  const { page, backend } = await openPage(browserOf(), 'main', {
    ...settingsAnswers('en'),
    get_last_selected_game: () => 2,
    get_session: () => ({ email: 'player@example.com', service_flags: 0 }),
    list_installs: () => gameIds.map(record),
    list_active_downloads: () => [2],
    list_pending_downloads: () => [],
    get_running_games: () => [],
    legacy_status: () => ({ detected: false }),
    get_latest_news: () => [],
    get_all_realms: () => [],
    'plugin:updater|check': () => null,
  }, { width: 1200, height: 800 });
  await expect.poll(() => backend.listenersOf('download:progress').length).toBe(1);
  const [listener] = backend.listenersOf('download:progress');
  await page.locator('.downloads-panel .card').waitFor();

  const deliver = (mark: string, handler: number, completed: number) =>
    page.evaluate(
      ([name, id, bytes, size]) => {
        performance.mark(name as string);
        const payload = { gameId: 2, state: 'downloading', completedBytes: bytes, totalBytes: size, downloadSpeed: 25_000_000, activeChunks: 8, scannedFiles: 0, totalFiles: 0, error: null };
        (window as unknown as { __vkDeliver: (i: number, r: unknown) => boolean }).__vkDeliver(id as number, { event: 'download:progress', id: 1, payload });
      },
      [mark, handler, completed, total] as const,
    );

  const cdp = await startTrace(page);
  for (let index = 0; index < events; index++) {
    const started = Date.now();
    await deliver(`vk-progress-${index}`, listener.handler, Math.floor((total * index) / (events * 2)));
    await deliver(`vk-noop-${index}`, 999_999, 0); // no such callback: the bridge's cost alone
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, 500 - (Date.now() - started))));
  }
  const trace = await stopTrace(cdp);
  if (process.env.VELKARUNE_BENCH_DUMP) {
    const { writeFileSync } = await import('node:fs');
    writeFileSync(process.env.VELKARUNE_BENCH_DUMP, JSON.stringify(trace));
  }
  await page.close();
  const { pid } = mainThreadOf(trace, 'vk-progress-');
  const frames = frameTimes(trace, pid);
  const span = frames.length > 1 ? (frames[frames.length - 1] - frames[0]) / 1e6 : 0;
  const progress = scriptTimePerMark(trace, 'vk-progress-');
  const noop = scriptTimePerMark(trace, 'vk-noop-');
  const ms = (values: number[]) => median(values) / 1000;
  return {
    wallMs: ms(progress.map((time) => time.wall)),
    threadMs: ms(progress.map((time) => time.thread)),
    p90ThreadMs: percentile(progress.map((time) => time.thread), 0.9) / 1000,
    noopThreadMs: ms(noop.map((time) => time.thread)),
    lowestFps: lowestFramesPerSecond(frames),
    meanFps: span > 0 ? (frames.length - 1) / span : 0,
  };
}

describe('game page under a running download', () => {
  it('measures script time per progress event and frames per second', async () => {
    const results: Awaited<ReturnType<typeof oneRun>>[] = [];
    for (let run = 0; run < runs; run++) results.push(await oneRun());
    const pick = (key: keyof (typeof results)[0]) => median(results.map((r) => r[key]));
    const lines = [
      `progress events: ${events} per run at 2 per second, ${runs} runs, 9 installed games, the panel open with one card`,
      `script time per progress event (main-thread time of the task delivering it): median ${pick('threadMs').toFixed(3)} ms, 90th percentile ${pick('p90ThreadMs').toFixed(3)} ms; wall ${pick('wallMs').toFixed(3)} ms (goal < 2 ms)`,
      `the same delivery to no listener (the bridge's own cost): median ${pick('noopThreadMs').toFixed(3)} ms`,
      `frames: lowest in any second ${Math.min(...results.map((r) => r.lowestFps))} fps, mean ${pick('meanFps').toFixed(1)} fps (goal: never below 30)`,
    ];
    console.log(lines.join('\n'));
    expect(results.every((r) => Number.isFinite(r.threadMs))).toBe(true);
  });
});
