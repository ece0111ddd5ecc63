import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent } from '../../lib/bridge/framework';
import {
  progressPercent,
  runSplashFlow,
  statusLine,
  type HandoffReason,
  type OfferedUpdate,
  type SplashFlowDeps,
  type SplashStatus,
} from './flow';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// An offered update whose download the test drives: events go to the flow's callback, and the
// download ends when the test settles it.
function offeredUpdate(version = '2.1.0', order: string[] = []) {
  const done = deferred<void>();
  let onEvent: ((event: DownloadEvent) => void) | undefined;
  const update: OfferedUpdate = {
    version,
    downloadAndInstall: vi.fn((callback) => {
      order.push('download');
      onEvent = callback;
      return done.promise;
    }),
  };
  return {
    update,
    send: (...events: DownloadEvent[]) => events.forEach((event) => onEvent!(event)),
    finish: () => done.resolve(),
    fail: (error: unknown) => done.reject(error),
  };
}

function start(overrides: Partial<SplashFlowDeps> = {}) {
  const statuses: SplashStatus[] = [];
  const deps = {
    check: vi.fn(async (): Promise<OfferedUpdate | null> => null),
    shutdownDownloadService: vi.fn(async () => null),
    relaunch: vi.fn(async () => undefined),
    splashDone: vi.fn(async () => null),
    splashLog: vi.fn(async (_message: string) => null),
    onStatus: (status: SplashStatus) => statuses.push(status),
    ...overrides,
  };
  const pageConsole = { log: vi.fn(), warn: vi.fn() };
  const finished = runSplashFlow({ ...deps, console: pageConsole });
  const logged = () => vi.mocked(deps.splashLog).mock.calls.map(([message]) => message);
  const handoffs = () => logged().filter((line) => line.startsWith('handoff: '));
  return { deps, console: pageConsole, statuses, finished, logged, handoffs, last: () => statuses.at(-1) };
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

// Nothing is handed off before `ms` have passed; at `ms`, exactly one hand-off with `reason`.
async function expectHandoffAt(run: ReturnType<typeof start>, ms: number, reason: HandoffReason) {
  await advance(ms - 1);
  expect(run.deps.splashDone).not.toHaveBeenCalled();
  await advance(1);
  expect(run.deps.splashDone).toHaveBeenCalledTimes(1);
  expect(run.handoffs()).toEqual([`handoff: ${reason}`]);
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('log lines', () => {
  const head = ['mount', 'updater: check() start'];
  const found = 'updater: update found v2.1.0 — starting download';

  it.each([
    {
      name: 'no update',
      check: async () => null,
      lines: [...head, 'updater: no update available', 'handoff: no-update'],
    },
    {
      name: 'check too slow',
      check: () => new Promise<null>(() => {}),
      lines: [...head, 'updater: check() timed out after 8000ms — proceeding', 'handoff: check-timeout'],
    },
    {
      name: 'check refused',
      check: async () => Promise.reject('error sending request'),
      lines: [...head, 'updater FAILED: error sending request', 'handoff: after-error-display'],
    },
    {
      name: 'update installed, restart returned',
      check: async () => {
        const offer = offeredUpdate();
        offer.update.downloadAndInstall = async (onEvent) => onEvent({ event: 'Finished' });
        return offer.update;
      },
      lines: [
        ...head,
        found,
        'updater: download finished — installing',
        'updater: install staged — relaunching',
        'handoff: post-relaunch-fallback',
      ],
    },
    {
      name: 'download hung',
      check: async () => offeredUpdate().update,
      lines: [...head, found, 'SAFETY TIMEOUT — forcing handoff (updater logic hung)', 'handoff: safety-timeout'],
    },
  ])('$name: each line goes to splash_log and to the console, one splash_done', async ({ check, lines }) => {
    const run = start({ check });
    await advance(120_000);
    expect(run.logged()).toEqual(lines);
    expect(run.console.log.mock.calls).toEqual(lines.map((line) => [`[splash] ${line}`]));
    expect(run.deps.splashDone).toHaveBeenCalledTimes(1);
  });
});

describe('check race', () => {
  it('no network: the error shows for 1.5 s, then splash_done with after-error-display, and nothing more', async () => {
    const run = start({ check: vi.fn(async () => Promise.reject(new Error('dns error: failed to lookup address'))) });
    await advance(0);
    expect(run.last()).toEqual({ kind: 'error', message: 'dns error: failed to lookup address' });
    expect(statusLine(run.last()!)).toBe('Update failed: dns error: failed to lookup address');
    await expectHandoffAt(run, 1_500, 'after-error-display');
    await run.finished;
    await advance(120_000);
    expect(run.deps.splashDone).toHaveBeenCalledTimes(1);
    expect(run.logged()).not.toContain('SAFETY TIMEOUT — forcing handoff (updater logic hung)');
  });

  type Answer = ReturnType<typeof deferred<OfferedUpdate | null>>;
  it.each([
    { name: 'an update', settle: (answer: Answer) => answer.resolve(offeredUpdate().update) },
    { name: 'null', settle: (answer: Answer) => answer.resolve(null) },
    { name: 'a failure', settle: (answer: Answer) => answer.reject('timed out') },
  ])('a check over 8 s hands off at 8 s; its late answer ($name) changes nothing', async ({ settle }) => {
    const answer = deferred<OfferedUpdate | null>();
    const run = start({ check: () => answer.promise });
    await expectHandoffAt(run, 8_000, 'check-timeout');
    await run.finished;
    const linesBefore = run.logged();

    settle(answer);
    await advance(120_000);
    expect(run.logged()).toEqual(linesBefore);
    expect(run.statuses).toEqual([]);
    expect(run.deps.shutdownDownloadService).not.toHaveBeenCalled();
    expect(run.deps.splashDone).toHaveBeenCalledTimes(1);
  });

  it('a check that answers null just before the limit hands off once with no-update', async () => {
    const run = start({ check: () => new Promise((resolve) => setTimeout(() => resolve(null), 7_999)) });
    await advance(120_000);
    expect(run.handoffs()).toEqual(['handoff: no-update']);
    expect(run.deps.splashDone).toHaveBeenCalledTimes(1);
  });
});

describe('update download', () => {
  it('stops the agent first, follows the progress events, installs and restarts', async () => {
    const order: string[] = [];
    const offer = offeredUpdate('3.0.0', order);
    const run = start({
      check: async () => offer.update,
      shutdownDownloadService: vi.fn(async () => (order.push('shutdown'), null)),
      relaunch: vi.fn(() => (order.push('relaunch'), new Promise(() => {}))), // the process ends
    });
    await advance(0);
    expect(order).toEqual(['shutdown', 'download']);
    expect(run.statuses).toEqual([{ kind: 'downloading', downloaded: 0, total: null, version: '3.0.0' }]);
    expect(statusLine(run.last()!)).toBe('Downloading update v3.0.0…');

    offer.send(
      { event: 'Started', data: { contentLength: 1_000 } },
      { event: 'Progress', data: { chunkLength: 250 } },
      { event: 'Progress', data: { chunkLength: 250 } },
    );
    expect(run.last()).toEqual({ kind: 'downloading', downloaded: 500, total: 1_000, version: '3.0.0' });
    offer.send({ event: 'Finished' });
    expect(run.last()).toEqual({ kind: 'installing', version: '3.0.0' });
    expect(statusLine(run.last()!)).toBe('Installing update, restarting…');
    expect(run.deps.relaunch).not.toHaveBeenCalled();

    offer.finish();
    await advance(0);
    expect(order).toEqual(['shutdown', 'download', 'relaunch']);
    expect(run.deps.splashDone).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: 'no content length: indeterminate the whole way',
      events: [{ event: 'Started', data: {} }, ...Array(3).fill({ event: 'Progress', data: { chunkLength: 4_096 } })],
      percents: [null, null, null, null, null],
      total: null,
    },
    {
      name: 'more bytes than announced: stays at 100',
      events: [
        { event: 'Started', data: { contentLength: 1_000 } },
        { event: 'Progress', data: { chunkLength: 999 } },
        { event: 'Progress', data: { chunkLength: 1 } },
        { event: 'Progress', data: { chunkLength: 600 } },
      ],
      percents: [null, 0, 99, 100, 100],
      total: 1_000,
    },
  ] as { name: string; events: DownloadEvent[]; percents: (number | null)[]; total: number | null }[])(
    '$name',
    async ({ events, percents, total }) => {
      const offer = offeredUpdate();
      const run = start({ check: async () => offer.update });
      await advance(0);
      offer.send(...events);
      expect(run.statuses.map(progressPercent)).toEqual(percents);
      expect(run.last()).toMatchObject({ kind: 'downloading', total });
    },
  );

  it('a failed agent shutdown only warns on the console; the download goes on', async () => {
    const offer = offeredUpdate();
    const run = start({
      check: async () => offer.update,
      shutdownDownloadService: vi.fn(async () => Promise.reject('agent gone')),
    });
    await advance(0);
    expect(run.console.warn).toHaveBeenCalledWith('[splash] shutdown_download_service failed:', 'agent gone');
    expect(run.logged().some((line) => line.includes('agent gone'))).toBe(false);
    expect(offer.update.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(run.last()?.kind).toBe('downloading');
  });

  it.each([
    { name: 'download', download: 'fail', relaunch: async () => undefined, message: 'signature verification failed' },
    {
      name: 'restart',
      download: 'finish',
      relaunch: async () => Promise.reject(new Error('restart refused')),
      message: 'restart refused',
    },
  ])('a failed $name shows the error for 1.5 s, then hands off', async ({ download, relaunch, message }) => {
    const offer = offeredUpdate();
    const run = start({ check: async () => offer.update, relaunch: vi.fn(relaunch) });
    await advance(0);
    if (download === 'fail') offer.fail(message);
    else offer.finish();
    await advance(0);
    expect(run.logged()).toContain(`updater FAILED: ${message}`);
    expect(run.last()).toEqual({ kind: 'error', message });
    await expectHandoffAt(run, 1_500, 'after-error-display');
  });
});

describe('safety limit and the single hand-off', () => {
  type Offer = ReturnType<typeof offeredUpdate>;
  it.each([
    { name: 'then fails', at: 61_000, end: (offer: Offer) => offer.fail('connection reset') },
    { name: 'then installs and the restart returns', at: 61_000, end: (offer: Offer) => offer.finish() },
    { name: 'fails during the last 1.5 s', at: 59_000, end: (offer: Offer) => offer.fail('connection reset') },
  ])(
    'a download still running at 60 s is handed off by the safety timer; one that $name sends nothing more',
    async ({ at, end }) => {
      const offer = offeredUpdate();
      const run = start({ check: async () => offer.update });
      setTimeout(() => end(offer), at);
      await expectHandoffAt(run, 60_000, 'safety-timeout');
      expect(run.logged()).toContain('SAFETY TIMEOUT — forcing handoff (updater logic hung)');

      await advance(120_000);
      await run.finished;
      expect(run.deps.splashDone).toHaveBeenCalledTimes(1);
      expect(run.handoffs()).toEqual(['handoff: safety-timeout']);
    },
  );

  it('a download that ends in time cancels the safety timer', async () => {
    const offer = offeredUpdate();
    const run = start({ check: async () => offer.update });
    setTimeout(() => offer.fail('disk full'), 30_000);
    await advance(120_000);
    expect(run.handoffs()).toEqual(['handoff: after-error-display']);
    expect(run.logged()).not.toContain('SAFETY TIMEOUT — forcing handoff (updater logic hung)');
  });

  it('a slow splash_done does not let the safety timer fire afterwards', async () => {
    const run = start({ splashDone: vi.fn(() => new Promise(() => {})) });
    await advance(120_000);
    expect(run.handoffs()).toEqual(['handoff: no-update']);
    expect(run.logged()).not.toContain('SAFETY TIMEOUT — forcing handoff (updater logic hung)');
  });

  it('failures of splash_log and splash_done change nothing and are not retried', async () => {
    const run = start({
      splashLog: vi.fn((message: string) => {
        if (message === 'mount') throw new Error('bridge not ready');
        return Promise.reject('refused');
      }),
      splashDone: vi.fn(async () => Promise.reject({ code: 'internal', message: 'state not managed', errorId: null })),
    });
    await advance(120_000);
    await run.finished;
    expect(run.logged()).toEqual([
      'mount',
      'updater: check() start',
      'updater: no update available',
      'handoff: no-update',
    ]);
    expect(run.deps.splashDone).toHaveBeenCalledTimes(1);
  });
});

describe('view values', () => {
  const downloading = (downloaded: number, total: number | null): SplashStatus => ({
    kind: 'downloading',
    downloaded,
    total,
    version: '1',
  });

  it.each([
    [downloading(0, null), null],
    [downloading(10, 0), null],
    [downloading(0, 1_000), 0],
    [downloading(999, 1_000), 99],
    [downloading(1, 3), 33],
    [downloading(5_000, 1_000), 100],
    [{ kind: 'installing', version: '1' } as SplashStatus, null],
    [{ kind: 'checking' } as SplashStatus, null],
  ])('percent of %j is %s', (status, percent) => {
    expect(progressPercent(status)).toBe(percent);
  });

  it.each([
    [{ kind: 'checking' }, 'Checking for updates…'],
    [{ kind: 'error', message: 'offline' }, 'Update failed: offline'],
  ] as [SplashStatus, string][])('status line of %j', (status, line) => {
    expect(statusLine(status)).toBe(line);
  });
});
